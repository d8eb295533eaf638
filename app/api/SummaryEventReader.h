#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>

namespace norvash {

// Reads the server-sent events of the streamed summary: cuts the arriving
// bytes into lines ("\n", "\r\n" or "\r", also when a chunk ends between "\r"
// and "\n") and turns each event into a step. A UTF-8 byte-order mark at the
// very start of the answer is skipped. Only the unread tail of the answer is
// kept, so memory does not grow with the text already read, and the search
// for a line end goes on where it stopped, so a long line arriving in many
// small pieces is still scanned once.
class SummaryEventReader {
public:
    // An unfinished line longer than this (in bytes), or an event whose data
    // is longer (in UTF-16 code units), is no answer this reader keeps
    // collecting: a summary never comes close.
    static constexpr qsizetype maxPendingSize = 1024 * 1024;

    struct Step {
        enum class Kind { nothing, piece, done, failed };
        Kind kind = Kind::nothing;
        // The piece, the final draft (not yet cleaned), or the failure's message.
        QString text;
        // The failure's code.
        QString code;
    };

    void append(QByteArrayView bytes);
    // The next complete line, or none until more bytes arrive. A malformed
    // UTF-8 sequence throws FormatException.
    std::optional<QString> nextLine();
    // At the end of the answer: the last line when it had no line break.
    std::optional<QString> takeRest();

    // Handles one line; a blank line dispatches the event gathered so far. A
    // payload that is not JSON throws FormatException.
    Step onLine(const QString &line);
    // Dispatches what is left when the answer ends.
    Step finish();

    bool isDone() const { return m_done; }
    // Once every complete line is read: the unfinished line or the event
    // gathered so far is over maxPendingSize.
    bool isOverLimit() const;
    // Bytes held for lines not yet read (and, until the next append, the
    // lines just read).
    qsizetype bufferedBytes() const { return qsizetype(m_buffer.size()); }

private:
    Step dispatch();
    // Drops the byte-order mark at the start of the answer; no while the
    // bytes so far could still be the start of one.
    bool passByteOrderMark();

    // A standard string: a byte appended to it is a plain store, where a
    // QByteArray appends through the library, and an answer may come one
    // byte per read.
    std::string m_buffer;
    // Start of the first unread line.
    qsizetype m_position = 0;
    // Bytes from m_position up to here hold no line break.
    qsizetype m_scanned = 0;
    bool m_atStart = true;
    bool m_skipLineFeed = false;
    QString m_eventName = QStringLiteral("message");
    QStringList m_dataLines;
    qsizetype m_dataSize = 0;
    bool m_done = false;
};

} // namespace norvash
