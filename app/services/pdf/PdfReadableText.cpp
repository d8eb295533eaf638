/*
 * Mends a finished PDF so that its text can be read back as it was laid out, leaving the drawn
 * glyphs alone. Two passes work on one in-memory QPDF document: the first rewrites ToUnicode maps
 * that turn codes into tabs, the second wraps text objects made of code 0 alone in marked content
 * carrying the intended text. A map is split into tokens, flattened into one code table and
 * spliced back; page content streams through a token filter. A map or page without the expected
 * shape stays as it was.
 */
#include "services/pdf/PdfReadableText.h"

#include "core/Errors.h"
#include "services/pdf/QpdfOutput.h"

#include <QLoggingCategory>

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcPdfText, "norvash.services.pdf.text")

namespace norvash {

namespace {

// --- ToUnicode maps ---------------------------------------------------------------

struct CMapToken {
    enum Kind { hex, open, close, word } kind = word;
    std::string text;
    // Byte offsets into the source text, end exclusive, so that cmapWithSpaces can cut the
    // sections out and keep the bytes around them.
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The tokens of a ToUnicode CMap that its mapping sections are made of: hex
// strings (without their brackets), array brackets and bare words; names,
// dictionaries and comments count as words or are skipped.
std::vector<CMapToken> cmapTokens(const std::string &text)
{
    std::vector<CMapToken> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
        } else if (c == '%') {
            while (at < text.size() && text[at] != '\n' && text[at] != '\r')
                ++at;
        } else if (c == '<' && at + 1 < text.size() && text[at + 1] == '<') {
            tokens.push_back({CMapToken::word, "<<", at, at + 2});
            at += 2;
        } else if (c == '>' && at + 1 < text.size() && text[at + 1] == '>') {
            tokens.push_back({CMapToken::word, ">>", at, at + 2});
            at += 2;
        } else if (c == '<') {
            // An unclosed hex string ends the scan with the tokens found so far; a mapping section
            // cut short this way is then refused by cmapWithSpaces.
            const std::size_t close = text.find('>', at);
            if (close == std::string::npos)
                break;
            std::string digits;
            // Dropping whitespace and upper-casing the digits makes <00 0a> and <000A> the same
            // key and lets destinations be compared as text.
            for (std::size_t i = at + 1; i < close; ++i) {
                if (std::isxdigit(static_cast<unsigned char>(text[i])))
                    digits += char(std::toupper(static_cast<unsigned char>(text[i])));
            }
            tokens.push_back({CMapToken::hex, digits, at, close + 1});
            at = close + 1;
        } else if (c == '[' || c == ']') {
            tokens.push_back({c == '[' ? CMapToken::open : CMapToken::close, std::string(1, c), at, at + 1});
            ++at;
        } else {
            const std::size_t begin = at;
            while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at])) && text[at] != '<'
                   && text[at] != '>' && text[at] != '[' && text[at] != ']' && text[at] != '%')
                ++at;
            // A lone '>' stops the loop above before it has moved; taking it as a one-character
            // word keeps the scan from standing still forever.
            if (at == begin)
                ++at;
            tokens.push_back({CMapToken::word, text.substr(begin, at - begin), begin, at});
        }
    }
    return tokens;
}

// A hex destination increased by `step` in its last UTF-16 unit, as a range
// of consecutive codes maps to consecutive characters.
std::string steppedHex(const std::string &hex, unsigned step)
{
    if (hex.size() < 4 || step == 0)
        return hex;
    // D83DDE00 with step 2 gives D83DDE02. The mask below drops a carry out of the last unit
    // instead of passing it to the one before.
    const unsigned last = std::stoul(hex.substr(hex.size() - 4), nullptr, 16) + step;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", last & 0xFFFFu);
    return hex.substr(0, hex.size() - 4) + digits;
}

// Matched against a whole destination, so a tab inside a longer sequence is left alone.
constexpr const char *kTab = "0009";
constexpr const char *kSpace = "0020";

// The CMap with every code that maps to a tab mapped to a space instead;
// empty when no code does. Its mapping sections are written anew as single
// codes, everything around them is kept.
std::string cmapWithSpaces(const std::string &text)
{
    const std::vector<CMapToken> tokens = cmapTokens(text);
    // Shared by all sections, so a code given twice keeps its later destination. An empty result
    // tells the caller to leave the map alone, whether no code maps to a tab or a section could
    // not be parsed.
    std::map<std::string, std::string> codes;
    bool anyTab = false;
    std::size_t first = std::string::npos;
    std::size_t last = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const CMapToken &token = tokens[i];
        if (token.kind != CMapToken::word || (token.text != "beginbfchar" && token.text != "beginbfrange"))
            continue;
        const bool range = token.text == "beginbfrange";
        // The section starts at its entry count.
        const std::size_t start = i > 0 && tokens[i - 1].kind == CMapToken::word ? tokens[i - 1].begin : token.begin;
        // For "2 beginbfchar" the cut starts at the 2, because the new sections bring their own
        // counts and the old number would be left stray.
        first = std::min(first, start);
        std::size_t j = i + 1;
        while (j < tokens.size() && tokens[j].kind != CMapToken::word) {
            if (!range) {
                if (j + 1 >= tokens.size() || tokens[j].kind != CMapToken::hex || tokens[j + 1].kind != CMapToken::hex)
                    return {};
                codes[tokens[j].text] = tokens[j + 1].text;
                anyTab = anyTab || tokens[j + 1].text == kTab;
                j += 2;
                continue;
            }
            if (j + 2 >= tokens.size() || tokens[j].kind != CMapToken::hex || tokens[j + 1].kind != CMapToken::hex)
                return {};
            const std::string &low = tokens[j].text;
            const unsigned from = std::stoul(low.empty() ? "0" : low, nullptr, 16);
            const unsigned to = std::stoul(tokens[j + 1].text.empty() ? "0" : tokens[j + 1].text, nullptr, 16);
            // Refuses reversed ranges and limits the expansion below to 65536 codes a range.
            if (to < from || to - from > 0xFFFF)
                return {};
            // The key keeps the width of the range's first code: from 0003, code 10 becomes 000A,
            // the key a single-code entry would use.
            auto codeHex = [&](unsigned code) {
                char digits[16];
                std::snprintf(digits, sizeof digits, "%0*X", int(low.size()), code);
                return std::string(digits);
            };
            if (tokens[j + 2].kind == CMapToken::hex) {
                // Expanding the range is what finds a tab inside it: <0003> <0005> <0008> gives
                // 0008, 0009 and 000A, so code 0004 alone becomes a space.
                for (unsigned code = from; code <= to; ++code) {
                    const std::string destination = steppedHex(tokens[j + 2].text, code - from);
                    codes[codeHex(code)] = destination;
                    anyTab = anyTab || destination == kTab;
                }
                j += 3;
            } else if (tokens[j + 2].kind == CMapToken::open) {
                std::size_t k = j + 3;
                // The array holds one destination per code. A short array leaves the remaining
                // codes unmapped; a surplus entry refuses the whole map.
                for (unsigned code = from; k < tokens.size() && tokens[k].kind == CMapToken::hex; ++code, ++k) {
                    if (code > to)
                        return {};
                    codes[codeHex(code)] = tokens[k].text;
                    anyTab = anyTab || tokens[k].text == kTab;
                }
                if (k >= tokens.size() || tokens[k].kind != CMapToken::close)
                    return {};
                j = k + 1;
            } else {
                return {};
            }
        }
        if (j >= tokens.size() || tokens[j].text != (range ? "endbfrange" : "endbfchar"))
            return {};
        last = tokens[j].end;
        // Resumes at the end word, which the loop's increment then steps past.
        i = j;
    }
    if (!anyTab || first == std::string::npos)
        return {};
    std::string sections;
    // The table is written in key order; 250 codes make sections of 100, 100 and 50.
    auto entry = codes.begin();
    while (entry != codes.end()) {
        // At most 100 entries a section.
        std::string lines;
        int count = 0;
        for (; entry != codes.end() && count < 100; ++entry, ++count)
            lines += '<' + entry->first + "> <" + (entry->second == kTab ? std::string(kSpace) : entry->second) + ">\n";
        sections += std::to_string(count) + " beginbfchar\n" + lines + "endbfchar\n";
    }
    // One span is replaced, from the first section's count to the last section's end word, since
    // the table already merges them all.
    return text.substr(0, first) + sections + text.substr(last);
}

void mapSpacesToSpace(QPDF &document)
{
    // Fonts can share one map stream, so streams are remembered by object number and handled once.
    std::set<QPDFObjGen> done;
    for (QPDFObjectHandle object : document.getAllObjects()) {
        if (!object.isDictionary() || !object.getKey("/Type").isNameAndEquals("/Font"))
            continue;
        QPDFObjectHandle map = object.getKey("/ToUnicode");
        if (!map.isStream() || !done.insert(map.getObjGen()).second)
            continue;
        const std::shared_ptr<Buffer> data = map.getStreamData(qpdf_dl_generalized);
        const std::string mended =
            cmapWithSpaces(std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize()));
        // The new data is plain, so the filter and its parameters are cleared; a reader would
        // otherwise try to decode it.
        if (!mended.empty())
            map.replaceStreamData(mended, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    }
}

// --- missing-glyph spans ------------------------------------------------------------

// Passes a page's content through, marking each text object that shows
// only the missing glyph (code 0) as a span with the next ActualText.
class MissingGlyphSpans final : public QPDFObjectHandle::TokenFilter {
public:
    explicit MissingGlyphSpans(const QStringList &texts) : m_texts(texts) {}

    void handleToken(const QPDFTokenizer::Token &token) override
    {
        // Tokens outside BT and ET pass straight through. Those inside are held back, because the
        // span must open before BT while its need is known only at ET.
        if (!m_inText) {
            if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "BT") {
                m_inText = true;
                m_held.clear();
                m_glyphs = 0;
                m_onlyMissing = true;
                m_held.push_back(token);
                return;
            }
            writeToken(token);
            return;
        }
        m_held.push_back(token);
        if (token.getType() == QPDFTokenizer::tt_string) {
            const std::string &codes = token.getValue();
            // Codes are two bytes each, so four zero bytes count as two glyphs. An object that
            // shows no glyph is not taken for a missing one.
            m_glyphs += codes.size() / 2;
            if (codes.find_first_not_of('\0') != std::string::npos)
                m_onlyMissing = false;
        } else if (token.getType() == QPDFTokenizer::tt_word && token.getValue() == "ET") {
            flushText();
        }
    }

    void handleEOF() override
    {
        // Content that ends inside a text object is written out unmarked; without this the held
        // tokens would be lost.
        if (m_inText) {
            for (const QPDFTokenizer::Token &held : m_held)
                writeToken(held);
        }
        m_inText = false;
    }

    qsizetype spans() const { return m_used; }
    qsizetype missingObjects() const { return m_missing; }

private:
    void flushText()
    {
        m_inText = false;
        const bool missing = m_onlyMissing && m_glyphs > 0;
        // Counted even when the texts have run out, so that markMissingGlyphs can notice a
        // surplus.
        if (missing)
            ++m_missing;
        const bool marked = missing && m_used < m_texts.size();
        if (marked) {
            const QByteArray text = m_texts.at(m_used++).toUtf8();
            // unparse() supplies the string's delimiters and escapes, so brackets or backslashes
            // in the text do not break the dictionary.
            write("/Span <</ActualText "
                  + QPDFObjectHandle::newUnicodeString(std::string(text.constData(), std::size_t(text.size()))).unparse()
                  + ">> BDC\n");
        }
        for (const QPDFTokenizer::Token &held : m_held)
            writeToken(held);
        if (marked)
            write("\nEMC");
        m_held.clear();
    }

    // Held by reference: the list must outlive the filter.
    const QStringList &m_texts;
    std::vector<QPDFTokenizer::Token> m_held;
    bool m_inText = false;
    bool m_onlyMissing = true;
    std::size_t m_glyphs = 0;
    qsizetype m_used = 0;
    qsizetype m_missing = 0;
};

// Entry 0 of `texts` belongs to the first page. Pages without an entry, or with an empty one, are
// not touched.
void markMissingGlyphs(QPDF &document, const QList<QStringList> &texts)
{
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(document).getAllPages();
    for (std::size_t p = 0; p < pages.size() && qsizetype(p) < texts.size(); ++p) {
        const QStringList &pageTexts = texts.at(qsizetype(p));
        if (pageTexts.isEmpty())
            continue;
        MissingGlyphSpans spans(pageTexts);
        Pl_Buffer output("page content");
        // The filtered content goes to a separate buffer, so the page itself is unchanged until
        // the count has been checked.
        pages[p].filterContents(&spans, &output);
        // Texts are paired with glyph runs purely by order. With 3 runs for 2 texts there is no
        // telling which run is the extra one, and a wrong pairing would put text in the wrong
        // place.
        if (spans.missingObjects() != pageTexts.size()) {
            qCWarning(lcPdfText) << "Page" << p + 1 << "shows" << spans.missingObjects()
                                 << "missing-glyph runs where the layout drew" << pageTexts.size() << "; left unmarked";
            continue;
        }
        const std::shared_ptr<Buffer> content = output.getBufferSharedPointer();
        pages[p].getObjectHandle().replaceKey(
            "/Contents", QPDFObjectHandle::newStream(&document, std::string(reinterpret_cast<const char *>(content->getBuffer()),
                                                                            content->getSize())));
    }
}

} // namespace

QByteArray makePdfTextReadable(const QByteArray &pdf, const QList<QStringList> &missingGlyphTexts)
{
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        // QPDF reads from these bytes without copying them, so `pdf` must stay alive and unchanged
        // until the document is written. The name only labels error messages.
        document.processMemoryFile("document.pdf", pdf.constData(), std::size_t(pdf.size()));
        mapSpacesToSpace(document);
        markMissingGlyphs(document, missingGlyphTexts);
        return writeQpdfToBytes(document, pdf.size());
    } catch (const std::exception &error) {
        throw StateException(QStringLiteral("The PDF text could not be mended: ") + QString::fromUtf8(error.what()));
    }
}

} // namespace norvash
