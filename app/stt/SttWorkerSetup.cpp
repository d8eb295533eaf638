#include "stt/SttWorkerSetup.h"

#include "core/Errors.h"
#include "core/Text.h"
#include "stt/SttSpeakerWindows.h"
#include "stt/SttWorker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace norvash {
namespace {

const Json &member(const Json &object, const char *key, const char *path)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw FormatException(QStringLiteral("missing stt setting %1").arg(QLatin1String(path)));
    return *found;
}

double number(const Json &object, const char *key, const char *path)
{
    const Json &value = member(object, key, path);
    if (!value.is_number())
        throw FormatException(QStringLiteral("stt setting %1 is not a number").arg(QLatin1String(path)));
    return value.get<double>();
}

const Json &object(const Json &parent, const char *key, const char *path)
{
    const Json &value = member(parent, key, path);
    if (!value.is_object())
        throw FormatException(QStringLiteral("stt setting %1 is not an object").arg(QLatin1String(path)));
    return value;
}

QString textSetting(const Json &parent, const char *key, const char *path)
{
    const Json &value = member(parent, key, path);
    if (!value.is_string())
        throw FormatException(QStringLiteral("stt setting %1 is not a text").arg(QLatin1String(path)));
    return json::toQString(value.get<std::string>());
}

qint64 samplesOf(double seconds)
{
    return std::llround(seconds * 16000);
}

QString inDirectory(const QString &directory, const QString &name)
{
    return QDir(directory).filePath(name);
}

// Trimmed, without empty ones and repeats, in first-seen order.
QStringList cleanHotwords(const QStringList &hotwords)
{
    QStringList clean;
    for (const QString &hotword : hotwords) {
        const QString trimmed = text::trim(hotword);
        if (!trimmed.isEmpty() && !clean.contains(trimmed))
            clean.append(trimmed);
    }
    return clean;
}

// Created exclusively and readable by the owner alone.
QString writeHotwordsFile(const QString &directory, const QStringList &hotwords)
{
    const QByteArray content = (hotwords.join(u'\n') + u'\n').toUtf8();
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
        const QString path = inDirectory(directory, QStringLiteral("stt_hotwords_%1.txt").arg(micros));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        if (file.write(content) != content.size() || !file.flush()) {
            file.close();
            QFile::remove(path);
            throw Exception(QStringLiteral("cannot write the hotwords file"));
        }
        return path;
    }
    throw Exception(QStringLiteral("cannot create the hotwords file"));
}

struct DigestKey {
    QString path;
    qint64 size = 0;
    qint64 modified = 0;
    friend bool operator==(const DigestKey &, const DigestKey &) = default;
};

size_t qHash(const DigestKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.path, key.size, key.modified);
}

QMutex digestMutex;
QHash<DigestKey, QString> &digestCache()
{
    static QHash<DigestKey, QString> cache;
    return cache;
}

QString sha256Hex(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

void _checkModelFiles(const QString &directory, const QList<SttModelFile> &files)
{
    for (const SttModelFile &file : files) {
        const QString path = inDirectory(directory, file.name);
        const QFileInfo info(path);
        const DigestKey key{info.absoluteFilePath(), info.size(), info.lastModified().toMSecsSinceEpoch()};
        QString digest;
        {
            QMutexLocker lock(&digestMutex);
            digest = digestCache().value(key);
        }
        if (digest.isEmpty()) {
            digest = sha256Hex(path);
            if (!digest.isEmpty()) {
                QMutexLocker lock(&digestMutex);
                digestCache().insert(key, digest);
            }
        }
        if (digest.isEmpty() || digest.compare(file.sha256, Qt::CaseInsensitive) != 0)
            throw FormatException(QStringLiteral("model file does not match its manifest: %1").arg(file.name));
    }
}

void _removeStaleHotwordFiles(const QString &directory)
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QFileInfoList found =
        QDir(directory).entryInfoList({QStringLiteral("stt_hotwords_*.txt")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &info : found) {
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.absoluteFilePath());
    }
}

std::unique_ptr<_Worker> _buildWorker(const _Setup &setup, SttEngineFactory &engines)
{
    auto worker = std::make_unique<_Worker>();
    _Worker &w = *worker;
    const Json &config = setup.config;
    if (!config.is_object())
        throw FormatException(QStringLiteral("stt settings are not an object"));

    w._teacher = setup.teacher;
    w._teacherMin = setup.teacherMin;
    w._otherMax = setup.otherMax;
    w._groups = setup.groups;
    w._labelSpeakers = setup.labelSpeakers;

    w._people = int(number(config, "num_speakers", "num_speakers"));
    const Json &vad = object(config, "vad", "vad");
    const Json &asr = object(config, "asr", "asr");
    const int threads = int(number(config, "num_threads", "num_threads"));

    w._pad = samplesOf(number(vad, "pad_sec", "vad.pad_sec"));
    w._gap = samplesOf(number(config, "compact_max_pause_sec", "compact_max_pause_sec"));
    w._blockLen = samplesOf(number(config, "block_sec", "block_sec"));
    const double maxChunkSec = number(asr, "max_chunk_sec", "asr.max_chunk_sec");
    w._chunk = samplesOf(maxChunkSec);
    if (!(maxChunkSec > 0) || w._chunk <= 0)
        throw FormatException(QStringLiteral("stt setting asr.max_chunk_sec must be above 0"));
    const double maxSpeechSec = number(vad, "max_speech_sec", "vad.max_speech_sec");
    w._keep = std::max(w._blockLen, samplesOf(maxSpeechSec * 2) + 4 * w._pad);

    const auto interjections = config.find("interjections");
    if (interjections != config.end() && interjections->is_object()) {
        const auto enabled = interjections->find("enabled");
        if (enabled != interjections->end() && enabled->is_boolean() && enabled->get<bool>()) {
            const auto words = interjections->find("words");
            if (words != interjections->end() && words->is_array()) {
                for (const Json &word : *words) {
                    if (word.is_string())
                        w._interjections.insert(json::toQString(word.get<std::string>()));
                }
            }
        }
    }

    SttDetectorSettings detector;
    detector.model = inDirectory(setup.modelDirectory, QStringLiteral("silero_vad.onnx"));
    detector.threshold = float(number(vad, "threshold", "vad.threshold"));
    detector.minSilenceSec = float(number(vad, "min_silence_sec", "vad.min_silence_sec"));
    detector.minSpeechSec = float(number(vad, "min_speech_sec", "vad.min_speech_sec"));
    detector.maxSpeechSec = float(maxSpeechSec);
    const QString decoding = textSetting(asr, "decoding", "asr.decoding");
    const float hotwordScore = float(number(asr, "hotword_score", "asr.hotword_score"));

    // A file the library cannot parse would end the process, so nothing is
    // loaded before every file matches its manifest.
    _checkModelFiles(setup.modelDirectory, setup.files);

    w._vad = engines.detector(detector);

    const SttEmbedderSettings embedding{inDirectory(setup.modelDirectory, QStringLiteral("campplus.onnx")), threads};
    if (setup.labelSpeakers && w._teacher) {
        w._embedder = engines.embedder(embedding);
        // A voice enrolled with another embedding model cannot be compared.
        if (int(w._teacher->size()) != w._embedder->dimension()) {
            w._teacher.reset();
            w._embedder.reset();
        }
    }
    if (setup.labelSpeakers && w._teacher && w._groups) {
        const auto windows = config.find("speaker_windows");
        if (windows != config.end()) {
            if (const auto settings = SttSpeakerWindows::tryParse(*windows)) {
                w._windows = _WindowParams{*settings, samplesOf(settings->winSec), samplesOf(settings->hopSec),
                                           samplesOf(settings->cellSec), samplesOf(settings->joinGapSec)};
            }
        }
    }
    if (setup.labelSpeakers && !w._windows) {
        SttSegmenterSettings segmenter;
        segmenter.model = inDirectory(setup.modelDirectory, QStringLiteral("seg.int8.onnx"));
        segmenter.threads = threads;
        segmenter.embedding = embedding;
        segmenter.clusters = w._people;
        w._segmenter = engines.segmenter(segmenter);
    }

    SttRecognizerSettings recognizer;
    recognizer.online = setup.asr.online;
    recognizer.encoder = inDirectory(setup.modelDirectory, setup.asr.encoder);
    recognizer.decoder = inDirectory(setup.modelDirectory, setup.asr.decoder);
    recognizer.joiner = inDirectory(setup.modelDirectory, setup.asr.joiner);
    recognizer.tokens = inDirectory(setup.modelDirectory, setup.asr.tokens);
    recognizer.threads = threads;
    recognizer.decoding = decoding;
    recognizer.hotwordScore = hotwordScore;
    const QStringList hotwords = cleanHotwords(setup.hotwords);
    if (decoding == QLatin1String("modified_beam_search") && !setup.asr.modelingUnit.isEmpty() && !hotwords.isEmpty()) {
        _removeStaleHotwordFiles(setup.temporaryDirectory);
        w._hotwordsFile = writeHotwordsFile(setup.temporaryDirectory, hotwords);
        recognizer.hotwordsFile = w._hotwordsFile;
        recognizer.modelingUnit = setup.asr.modelingUnit;
        if (!setup.asr.bpeVocab.isEmpty())
            recognizer.bpeVocab = inDirectory(setup.modelDirectory, setup.asr.bpeVocab);
    }
    w._recognizer = engines.recognizer(recognizer);
    if (setup.asr.online)
        w._tailPadding = samplesOf(setup.asr.tailSec);
    return worker;
}

} // namespace norvash
