#pragma once

#include <algorithm>
#include <array>

namespace norvash {

// The last few heights a wrapped text gave, by width. A layout asks the same
// widths again each time anything around the text changes (a list asks every
// item again when one is added), and breaking the text into lines is the
// costly part of the answer. Forget them when the text or its style changes.
class WidthMeasures {
public:
    // The height kept for the width, or the one `measure(width)` gives, kept
    // in place of the oldest.
    template <typename Measure>
    int heightFor(int width, Measure &&measure)
    {
        for (int i = 0; i < m_count; ++i)
            if (m_kept[i].width == width)
                return m_kept[i].height;
        const int height = measure(width);
        m_kept[m_next] = {width, height};
        m_next = (m_next + 1) % kKept;
        m_count = std::min(m_count + 1, kKept);
        return height;
    }

    void forget()
    {
        m_count = 0;
        m_next = 0;
    }

private:
    struct Kept {
        int width = 0;
        int height = 0;
    };
    static constexpr int kKept = 4;
    std::array<Kept, kKept> m_kept{};
    int m_count = 0;
    int m_next = 0;
};

} // namespace norvash
