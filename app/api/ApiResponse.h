#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace norvash {

// One complete answer of the service: status, headers and body bytes.
struct ApiResponse {
    int statusCode = 0;
    // Names in lower case as received; repeated headers are already joined.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of a header, its name compared without regard to case.
    std::optional<QString> header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers)
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return QString::fromUtf8(value);
        return std::nullopt;
    }
};

} // namespace norvash
