/*
 * Reads file names and pictures from the Windows clipboard through plain Win32 calls. Both readers
 * hold the clipboard open through a scope object and copy everything out before it closes, because
 * the handles they get belong to the clipboard. A picture is taken as PNG bytes when they can be
 * copied; otherwise the bitmap is checked, its pixel offset worked out, and a file header put in
 * front.
 */
#include "platform/windows/WindowsClipboard.h"

#ifdef _WIN32

#include <windows.h>
#include <shellapi.h>

#include <cstring>

namespace norvash::win32 {

namespace {

// Closes the clipboard when the read ends, however it ends.
class OpenedClipboard {
public:
    OpenedClipboard() : m_open(OpenClipboard(nullptr) != 0) {}
    ~OpenedClipboard()
    {
        if (m_open)
            CloseClipboard();
    }
    // A copy would close the clipboard a second time.
    OpenedClipboard(const OpenedClipboard &) = delete;
    OpenedClipboard &operator=(const OpenedClipboard &) = delete;
    bool isOpen() const { return m_open; }

private:
    bool m_open;
};

// The bytes of a global memory handle, copied while it is locked.
std::optional<std::vector<unsigned char>> copyGlobal(HANDLE handle)
{
    if (!handle)
        return std::nullopt;
    const SIZE_T size = GlobalSize(handle);
    const void *data = GlobalLock(handle);
    if (!data)
        return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<const unsigned char *>(data),
                                     static_cast<const unsigned char *>(data) + size);
    // Only unlocked, not freed: the block still belongs to the clipboard.
    GlobalUnlock(handle);
    if (bytes.empty())
        return std::nullopt;
    return bytes;
}

// Where the pixels start after the info header and its colour table.
std::optional<DWORD> pixelOffset(const std::vector<unsigned char> &dib)
{
    if (dib.size() < sizeof(BITMAPINFOHEADER))
        return std::nullopt;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof(header));
    // Longer headers pass, since later versions extend this one; a size beyond the data does not.
    if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biSize > dib.size())
        return std::nullopt;
    DWORD offset = header.biSize;
    // Only the 40-byte header is followed by three separate colour masks; longer ones hold them
    // inside. That makes 40 + 12 = 52.
    if (header.biSize == sizeof(BITMAPINFOHEADER) && header.biCompression == BI_BITFIELDS)
        offset += 3 * sizeof(DWORD);
    // Zero colours at 8 bits or fewer means a full table: 8 bits give 256 entries of 4 bytes, so
    // the pixels start at 40 + 1024 = 1064.
    DWORD colours = header.biClrUsed;
    if (colours == 0 && header.biBitCount > 0 && header.biBitCount <= 8)
        colours = DWORD(1) << header.biBitCount;
    offset += colours * sizeof(RGBQUAD);
    if (offset > dib.size())
        return std::nullopt;
    return offset;
}

} // namespace

std::vector<std::wstring> readClipboardFileNames()
{
    std::vector<std::wstring> names;
    const OpenedClipboard clipboard;
    if (!clipboard.isOpen())
        return names;
    const auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
    if (!drop)
        return names;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        const UINT length = DragQueryFileW(drop, index, nullptr, 0);
        if (length == 0)
            continue;
        // The length leaves out the terminator, so 8 characters need a buffer of 9.
        std::vector<wchar_t> buffer(std::size_t(length) + 1, L'\0');
        const UINT copied = DragQueryFileW(drop, index, buffer.data(), length + 1);
        if (copied > 0)
            names.emplace_back(buffer.data(), copied);
    }
    return names;
}

std::optional<std::vector<unsigned char>> readClipboardImageBytes()
{
    const OpenedClipboard clipboard;
    if (!clipboard.isOpen())
        return std::nullopt;
    const UINT png = RegisterClipboardFormatW(L"PNG");
    if (png != 0 && IsClipboardFormatAvailable(png)) {
        if (std::optional<std::vector<unsigned char>> bytes = copyGlobal(GetClipboardData(png)))
            return bytes;
    }
    if (!IsClipboardFormatAvailable(CF_DIB))
        return std::nullopt;
    const std::optional<std::vector<unsigned char>> dib = copyGlobal(GetClipboardData(CF_DIB));
    if (!dib)
        return std::nullopt;
    const std::optional<DWORD> offset = pixelOffset(*dib);
    if (!offset)
        return std::nullopt;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    file.bfSize = DWORD(sizeof(BITMAPFILEHEADER) + dib->size());
    // With the 14-byte file header, pixels at 1064 in the bitmap lie at 1078 in the file.
    file.bfOffBits = DWORD(sizeof(BITMAPFILEHEADER)) + *offset;
    std::vector<unsigned char> bytes(sizeof(file));
    std::memcpy(bytes.data(), &file, sizeof(file));
    bytes.insert(bytes.end(), dib->begin(), dib->end());
    return bytes;
}

} // namespace norvash::win32

#endif
