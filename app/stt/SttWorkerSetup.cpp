/*
 * Turns the plain values of a transcription job into a worker that is ready to run. The small
 * helpers at the top read required settings from the JSON and throw with the dotted path of the
 * setting at fault. `_buildWorker` converts lengths to sample counts, notes the name of each model
 * file it will open, writes the hotwords file, has the files hashed against the manifest and only
 * then asks the factory for engines. That order matters: a file name must be noted before the
 * check, and the check must pass before an engine opens the file. File digests are shared by the
 * whole process behind a mutex, so later jobs need not hash unchanged models again.
 */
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

#include <algorithm>
#include <cmath>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace norvash {
namespace {

// Looks up `key` in the direct parent; `path` serves only the error message. The result is a
// reference into the caller's JSON and is valid only as long as that JSON lives.
const Json &requiredMember(const Json &object, const char *key, const char *path)
{
    const auto found = object.find(key);
    if (found == object.end())
        throw FormatException(QStringLiteral("missing stt setting %1").arg(QLatin1String(path)));
    return *found;
}

// Takes whole and fractional numbers alike. A member that is present but null is refused as not a
// number; ranges are left to the callers.
double number(const Json &object, const char *key, const char *path)
{
    const Json &value = requiredMember(object, key, path);
    if (!value.is_number())
        throw FormatException(QStringLiteral("stt setting %1 is not a number").arg(QLatin1String(path)));
    return value.get<double>();
}

const Json &object(const Json &parent, const char *key, const char *path)
{
    const Json &value = requiredMember(parent, key, path);
    if (!value.is_object())
        throw FormatException(QStringLiteral("stt setting %1 is not an object").arg(QLatin1String(path)));
    return value;
}

QString textSetting(const Json &parent, const char *key, const char *path)
{
    const Json &value = requiredMember(parent, key, path);
    if (!value.is_string())
        throw FormatException(QStringLiteral("stt setting %1 is not a text").arg(QLatin1String(path)));
    return json::toQString(value.get<std::string>());
}

// About 17,800 years of audio: far beyond any real setting, and small enough
// that sums and small multiples of lengths and positions stay inside 64 bits.
constexpr double kMostSamples = 9007199254740992.0; // 2^53

qint64 samplesOf(double seconds, const char *path)
{
    const double samples = seconds * double(kSttSampleRate);
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too.
    // Negative lengths pass. The bound also keeps the rounding below within what 64 bits can hold.
    if (!(std::abs(samples) <= kMostSamples))
        throw FormatException(QStringLiteral("stt setting %1 is too large").arg(QLatin1String(path)));
    return std::llround(samples);
}

// Gives the length twice: the seconds as read are returned, the rounded count goes to `samples`.
// At 16000 samples a second, 0.25 becomes 4000.
double secondsSetting(const Json &object, const char *key, const char *path, qint64 *samples)
{
    const double seconds = number(object, key, path);
    *samples = samplesOf(seconds, path);
    return seconds;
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
        // Comparing after trimming makes " Anna" and "Anna" one entry. The comparison minds case,
        // so "Anna" and "anna" both stay.
        if (!trimmed.isEmpty() && !clean.contains(trimmed))
            clean.append(trimmed);
    }
    return clean;
}

// Created exclusively and readable by the owner alone.
QString writeHotwordsFile(const QString &directory, const QStringList &hotwords)
{
    // One hotword to a line, with a line break after the last one as well.
    const QByteArray content = (hotwords.join(u'\n') + u'\n').toUtf8();
    // Milliseconds times 1000, so the number ends in 000 and leaves room for the attempts to count
    // up: 1700000000123 ms starts at 1700000000123000 and may go as far as 1700000000123099.
    qint64 micros = QDateTime::currentMSecsSinceEpoch() * 1000;
    for (int attempt = 0; attempt < 100; ++attempt, ++micros) {
        const QString path = inDirectory(directory, QStringLiteral("stt_hotwords_%1.txt").arg(micros));
        QFile file(path);
        // Opening fails when the name is already taken, and the next number is tried. Other
        // causes, such as a missing directory, fail all 100 times and end in the exception below.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            continue;
        // `write` may only fill a buffer, so a full disk can show up first in `flush`. A partly
        // written file is removed before throwing.
        if (file.write(content) != content.size() || !file.flush()) {
            file.close();
            QFile::remove(path);
            throw Exception(QStringLiteral("cannot write the hotwords file"));
        }
        return path;
    }
    throw Exception(QStringLiteral("cannot create the hotwords file"));
}

// A file rewritten in place keeps its path and may keep its size and
// modification time, but not its change time; a file replaced keeps nothing
// but its path.
struct DigestKey {
    QString path;
    qint64 size = 0;
    // Where only milliseconds are available they are scaled to nanoseconds.
    qint64 modifiedNs = 0;
    // Stays 0 on platforms other than Unix, where the other four fields tell files apart.
    quint64 inode = 0;
    qint64 changedNs = 0;
    friend bool operator==(const DigestKey &, const DigestKey &) = default;
};

// Must cover no field that the equality above leaves out, or equal keys could hash differently and
// cached digests would not be found.
size_t qHash(const DigestKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.path, key.size, key.modifiedNs, key.inode, key.changedNs);
}

// Held for each lookup and insert in the cache, since workers may be built on several threads.
QMutex digestMutex;
// Created on first use. Entries are not removed: the old key of a rewritten file stays but no
// longer matches.
QHash<DigestKey, QString> &digestCache()
{
    static QHash<DigestKey, QString> cache;
    return cache;
}

// The key of the open file itself, so that it describes what is hashed.
std::optional<DigestKey> keyOf(QFile &file)
{
    const QString path = QFileInfo(file.fileName()).absoluteFilePath();
#ifdef Q_OS_UNIX
    struct stat status {};
    if (::fstat(file.handle(), &status) != 0)
        return std::nullopt;
    // Joins seconds and nanoseconds into one number: 1 s and 500 ns give 1000000500.
    const auto ns = [](const timespec &t) { return qint64(t.tv_sec) * 1000000000 + qint64(t.tv_nsec); };
    return DigestKey{path, qint64(status.st_size), ns(status.st_mtim), quint64(status.st_ino), ns(status.st_ctim)};
#else
    const QFileInfo info(path);
    return DigestKey{path, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000, 0,
                     info.metadataChangeTime().toMSecsSinceEpoch() * 1000000};
#endif
}

// The lower-case SHA-256 of a file, remembered while the file stays as it
// was; empty when it cannot be read.
QString digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Taken before hashing. If the file changes while it is read, the digest is stored under the
    // old key, and the next call, seeing a new key, hashes again.
    const std::optional<DigestKey> key = keyOf(file);
    if (!key)
        return QString();
    {
        // The lock covers only the lookup, so hashing a large model does not hold up other
        // threads. Two threads may then hash the same file, and the second insert replaces the
        // first.
        QMutexLocker lock(&digestMutex);
        // A missing key gives an empty string, which no real digest of 64 hex digits can be.
        const QString known = digestCache().value(*key);
        if (!known.isEmpty())
            return known;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file to its end. A read error is not remembered, so the next call tries again.
    if (!hash.addData(&file))
        return QString();
    const QString digest = QString::fromLatin1(hash.result().toHex());
    QMutexLocker lock(&digestMutex);
    digestCache().insert(*key, digest);
    return digest;
}

} // namespace

// The names are compared first because that costs no file access. After that every manifest file
// is hashed, including those not in `opened`.
void _checkModelFiles(const QString &directory, const QList<SttModelFile> &files, const QStringList &opened)
{
    for (const QString &name : opened) {
        const bool listed =
            std::any_of(files.begin(), files.end(), [&name](const SttModelFile &file) { return file.name == name; });
        if (!listed)
            throw FormatException(QStringLiteral("model file is not in the manifest: %1").arg(name));
    }
    for (const SttModelFile &file : files) {
        const QString digest = digestOf(inDirectory(directory, file.name));
        // The emptiness test keeps an unreadable file from matching a manifest entry whose digest
        // is empty. Case is ignored because hex digits may be written either way.
        if (digest.isEmpty() || digest.compare(file.sha256, Qt::CaseInsensitive) != 0)
            throw FormatException(QStringLiteral("model file does not match its manifest: %1").arg(file.name));
    }
}

void _removeStaleHotwordFiles(const QString &directory)
{
    const QDateTime limit = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // The pattern must stay in step with the names `writeHotwordsFile` makes. The hour's margin in
    // `limit` spares files that other jobs wrote recently.
    const QFileInfoList found =
        QDir(directory).entryInfoList({QStringLiteral("stt_hotwords_*.txt")}, QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo &info : found) {
        if (info.lastModified().toUTC() < limit)
            QFile::remove(info.absoluteFilePath());
    }
}

// All JSON settings are read before the hotwords file is written and the models are hashed, so a
// bad setting fails before either is done.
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

    // The cast drops a fraction: 2.7 becomes 2. The segmenter later gets this value as its number
    // of clusters.
    w._people = int(number(config, "num_speakers", "num_speakers"));
    const Json &vad = object(config, "vad", "vad");
    const Json &asr = object(config, "asr", "asr");
    const int threads = int(number(config, "num_threads", "num_threads"));

    secondsSetting(vad, "pad_sec", "vad.pad_sec", &w._pad);
    secondsSetting(config, "compact_max_pause_sec", "compact_max_pause_sec", &w._gap);
    secondsSetting(config, "block_sec", "block_sec", &w._blockLen);
    const double maxChunkSec = secondsSetting(asr, "max_chunk_sec", "asr.max_chunk_sec", &w._chunk);
    // Both tests are needed: 0.00001 s is above 0, but at 16000 samples a second it rounds to 0
    // samples.
    if (!(maxChunkSec > 0) || w._chunk <= 0)
        throw FormatException(QStringLiteral("stt setting asr.max_chunk_sec must be above 0"));
    const double maxSpeechSec = number(vad, "max_speech_sec", "vad.max_speech_sec");
    // The larger of one block and two longest speeches plus four pads. At 16000 samples a second,
    // a 30 s block, 20 s of speech and a 0.5 s pad give max(480000, 640000 + 32000) = 672000.
    w._keep = std::max(w._blockLen, samplesOf(maxSpeechSec * 2, "vad.max_speech_sec") + 4 * w._pad);

    const auto interjections = config.find("interjections");
    // Unlike the settings above, this one is optional. A missing, disabled or wrongly typed part
    // adds no words, and entries that are not text are skipped.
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

    // Every engine's files are fixed before any engine is made; the model
    // directory is only ever read through these names.
    QStringList opened;
    // Returns the full path and notes the name for the manifest check. A path built without this
    // call is not covered by the first part of that check. Repeats are dropped because the
    // embedding model can be asked for twice.
    const auto modelFile = [&](const QString &name) {
        if (!opened.contains(name))
            opened.append(name);
        return inDirectory(setup.modelDirectory, name);
    };

    SttDetectorSettings detector;
    detector.model = modelFile(QStringLiteral("silero_vad.onnx"));
    detector.threshold = float(number(vad, "threshold", "vad.threshold"));
    detector.minSilenceSec = float(number(vad, "min_silence_sec", "vad.min_silence_sec"));
    detector.minSpeechSec = float(number(vad, "min_speech_sec", "vad.min_speech_sec"));
    detector.maxSpeechSec = float(maxSpeechSec);
    const QString decoding = textSetting(asr, "decoding", "asr.decoding");
    const float hotwordScore = float(number(asr, "hotword_score", "asr.hotword_score"));

    const QString embedderModel = QStringLiteral("campplus.onnx");
    // Built without `modelFile` because it is not yet known whether the model is needed; the
    // branches that use it note its name.
    const SttEmbedderSettings embedding{inDirectory(setup.modelDirectory, embedderModel), threads};
    const bool embed = setup.labelSpeakers && w._teacher;
    if (embed)
        modelFile(embedderModel);
    // Windows need both the embedder and the groups. Without them, or when the settings do not
    // parse, `_windows` stays empty and the segmenter is used instead.
    if (embed && w._groups) {
        const auto windows = config.find("speaker_windows");
        if (windows != config.end()) {
            if (const auto settings = SttSpeakerWindows::tryParse(*windows)) {
                _WindowParams params{*settings, samplesOf(settings->winSec, "speaker_windows.win_sec"),
                                     samplesOf(settings->hopSec, "speaker_windows.hop_sec"),
                                     samplesOf(settings->cellSec, "speaker_windows.cell_sec"),
                                     samplesOf(settings->joinGapSec, "speaker_windows.join_gap_sec")};
                // Every window is embedded and kept for the whole job: a hop
                // shorter than the shortest audio the worker embeds would hold
                // thousands of embeddings per second of speech and take hours.
                // Such settings label by person, as invalid ones do.
                if (params.hopLen >= kSttMinSamples)
                    w._windows = params;
            }
        }
    }
    const QString segmenterModel = QStringLiteral("seg.int8.onnx");
    SttSegmenterSettings segmenter;
    segmenter.model = inDirectory(setup.modelDirectory, segmenterModel);
    segmenter.threads = threads;
    segmenter.embedding = embedding;
    segmenter.clusters = w._people;
    // Speaker segmentation makes its own embeddings with the same model.
    const bool segment = setup.labelSpeakers && !w._windows;
    // This reflects what is known before the embedder exists. A voice of the wrong size can still
    // make the segmenter necessary further down.
    if (segment) {
        modelFile(segmenterModel);
        modelFile(embedderModel);
    }

    SttRecognizerSettings recognizer;
    recognizer.online = setup.asr.online;
    recognizer.encoder = modelFile(setup.asr.encoder);
    recognizer.decoder = modelFile(setup.asr.decoder);
    recognizer.joiner = modelFile(setup.asr.joiner);
    recognizer.tokens = modelFile(setup.asr.tokens);
    recognizer.threads = threads;
    recognizer.decoding = decoding;
    recognizer.hotwordScore = hotwordScore;
    const QStringList hotwords = cleanHotwords(setup.hotwords);
    // All three conditions must hold; otherwise no file is written and the vocabulary file is not
    // noted for opening.
    if (decoding == QLatin1String("modified_beam_search") && !setup.asr.modelingUnit.isEmpty() && !hotwords.isEmpty()) {
        _removeStaleHotwordFiles(setup.temporaryDirectory);
        w._hotwordsFile = writeHotwordsFile(setup.temporaryDirectory, hotwords);
        recognizer.hotwordsFile = w._hotwordsFile;
        recognizer.modelingUnit = setup.asr.modelingUnit;
        if (!setup.asr.bpeVocab.isEmpty())
            recognizer.bpeVocab = modelFile(setup.asr.bpeVocab);
    }
    // The manifest holds the tail within 10 seconds.
    if (setup.asr.online)
        w._tailPadding = std::llround(setup.asr.tailSec * double(kSttSampleRate));

    // The speech library ends the whole process on a file it cannot parse, so
    // nothing unlisted or altered may reach it: the files are checked as late
    // as possible.
    _checkModelFiles(setup.modelDirectory, setup.files, opened);
    w._vad = engines.detector(detector);
    if (embed) {
        w._embedder = engines.embedder(embedding);
        // A voice enrolled with another embedding model cannot be compared.
        if (int(w._teacher->size()) != w._embedder->dimension()) {
            // Clearing the windows as well sends the flow into the segmenter branch below. This
            // happens, for example, when 256 stored values meet a dimension of 192.
            w._teacher.reset();
            w._embedder.reset();
            w._windows.reset();
        }
    }
    if (setup.labelSpeakers && !w._windows) {
        // Reached when the windows were dropped just above, so the segmentation model was not
        // among the names checked earlier. The embedding model was, because `embed` was true.
        // Unchanged files are answered from the digest cache.
        if (!segment)
            _checkModelFiles(setup.modelDirectory, setup.files, {segmenterModel});
        w._segmenter = engines.segmenter(segmenter);
    }
    w._recognizer = engines.recognizer(recognizer);
    return worker;
}

} // namespace norvash
