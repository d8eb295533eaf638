#pragma once

#include "core/Json.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace norvash {

// One file of a model set as the manifest lists it.
struct SttModelFile {
    QString name;
    qint64 bytes = 0;
    // Lower-case hex.
    QString sha256;
    // Kept as given; the program never downloads.
    QString url;

    // Throws FormatException "bad model file name", "bad model file size" or
    // "bad model file sha256".
    static SttModelFile fromJson(const Json &object);
    // "name", "bytes" and "sha256", as the installed-models record keeps them.
    Json toInstalledJson() const;

    friend bool operator==(const SttModelFile &, const SttModelFile &) = default;
};

// The transducer recogniser of a model set.
struct SttAsrModel {
    bool online = false;
    QString encoder;
    QString decoder;
    QString joiner;
    QString tokens;
    // "", "bpe", "cjkchar" or "cjkchar+bpe".
    QString modelingUnit;
    // A manifest file, or empty.
    QString bpeVocab;
    double tailSec = 0;

    // Throws FormatException "bad asr type", "bad asr modeling unit", "bad asr
    // bpe_vocab", "bad asr tail_sec" or "bad asr encoder" … "bad asr tokens";
    // the file names must be among `fileNames`.
    static SttAsrModel fromJson(const Json &object, const QSet<QString> &fileNames);
    // The model a manifest without "asr" describes: offline, the epoch-99
    // int8 transducer with BPE units.
    static SttAsrModel defaultModel();
    // "bpe_vocab" only when not empty, "tail_sec" only when above 0.
    Json toJson() const;

    friend bool operator==(const SttAsrModel &, const SttAsrModel &) = default;
};

// The description of one model version ("manifest.json", and the body of the
// service's model discovery).
struct SttModelManifest {
    QString version;
    QList<SttModelFile> files;
    SttAsrModel asr;

    // Throws FormatException with the reason of the first failed rule ("bad
    // model version", "no model files", "bad model file", "duplicate model
    // file", "bad asr", and those of the file and recogniser readers).
    static SttModelManifest fromJson(const Json &object);
    // The first file of that name.
    std::optional<SttModelFile> file(const QString &name) const;

    friend bool operator==(const SttModelManifest &, const SttModelManifest &) = default;
};

// Whether `version` may name a model version folder: letters, digits, ".",
// "_" and "-", not "." or "..", not ending in ".part".
bool isSttModelVersion(const QString &version);

} // namespace norvash
