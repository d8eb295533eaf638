// Test-only program: runs on-device transcription jobs with the speech
// library's engines in a process of their own, so that a model file the
// library cannot parse ends this process and not the test suite. Used by
// SttModelFileJobTest.
//
//   norvash-stt-job-child <model version folder> <wav file> <jobs> [<file of the folder>]
//
// The folder's "manifest.json" gives the files and the recogniser. Before each
// job after the first, the named file is rewritten in place with other bytes
// of the same length, and its modification time is put back to the
// nanosecond. Prints one line per job once its worker has ended: "done" or
// "failed", the number of hotwords files left in the job's temporary folder,
// then the number of segments or the first line of the failure; exits 0 once
// every job has ended.

#include "core/Errors.h"
#include "stt/SttJob.h"
#include "stt/SttModelManifest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

using namespace norvash;

namespace {

Json settings()
{
    return Json::parse(R"({
        "num_threads": 1, "num_speakers": 2, "compact_max_pause_sec": 0.5, "block_sec": 10,
        "uncertain_review_max": 5, "interjections": {"enabled": false},
        "vad": {"threshold": 0.5, "min_silence_sec": 0.5, "min_speech_sec": 0.25, "max_speech_sec": 20, "pad_sec": 0.25},
        "asr": {"decoding": "modified_beam_search", "hotword_score": 1.5, "max_chunk_sec": 20},
        "speaker_thresholds": {"android": {"teacher_min": 0.6, "other_max": 0.2}}
    })");
}

bool rewriteInPlace(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat before {};
    if (::stat(name.constData(), &before) != 0)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    for (char &byte : bytes)
        byte = char(~byte);
    if (!file.seek(0) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
}

QCoro::Task<QString> runJob(_Setup setup, QString wav)
{
    QString line;
    try {
        auto start = SttJob::start(std::move(setup), QStringLiteral("child"));
        std::unique_ptr<SttJob> job = co_await start;
        job->addWavFile(wav);
        auto finish = job->finish();
        const SttTranscript transcript = co_await finish;
        line = QStringLiteral("done %1").arg(transcript.segments().size());
    } catch (const Exception &error) {
        line = QStringLiteral("failed ") + error.message().section(u'\n', 0, 0);
    } catch (const std::exception &error) {
        line = QStringLiteral("failed ") + QString::fromUtf8(error.what()).section(u'\n', 0, 0);
    }
    co_return line;
}

QCoro::Task<int> run(QString folder, QString wav, int jobs, QString rewritten)
{
    QFile manifestFile(QDir(folder).filePath(QStringLiteral("manifest.json")));
    if (!manifestFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "no manifest in %s\n", qPrintable(folder));
        co_return 2;
    }
    const SttModelManifest manifest = SttModelManifest::fromJson(json::parse(manifestFile.readAll()));
    QTemporaryDir temp;
    for (int n = 0; n < jobs; ++n) {
        if (n > 0 && !rewritten.isEmpty() && !rewriteInPlace(QDir(folder).filePath(rewritten))) {
            std::fprintf(stderr, "cannot rewrite %s\n", qPrintable(rewritten));
            co_return 2;
        }
        _Setup setup;
        setup.modelDirectory = folder;
        setup.asr = manifest.asr;
        setup.files = manifest.files;
        setup.config = settings();
        setup.hotwords = {QStringLiteral("철수")};
        setup.temporaryDirectory = temp.path();
        auto job = runJob(std::move(setup), wav);
        const QString line = co_await job;
        while (SttJob::runningWorkers() > 0) {
            auto pause = QCoro::sleepFor(std::chrono::milliseconds(10));
            co_await pause;
        }
        const qsizetype left = QDir(temp.path()).entryList({QStringLiteral("stt_hotwords_*")}, QDir::Files).size();
        const QString verdict = line.section(u' ', 0, 0);
        std::printf("%s %lld %s\n", qPrintable(verdict), static_cast<long long>(left),
                    qPrintable(line.section(u' ', 1)));
        std::fflush(stdout);
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s <model version folder> <wav file> <jobs> [<file to rewrite>]\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString wav = QString::fromLocal8Bit(argv[2]);
    const int jobs = QString::fromLocal8Bit(argv[3]).toInt();
    const QString rewritten = argc == 5 ? QString::fromLocal8Bit(argv[4]) : QString();
    QTimer::singleShot(0, &app, [&] {
        [](QString f, QString w, int n, QString r) -> QCoro::Task<> {
            auto work = run(f, w, n, r);
            const int code = co_await work;
            QCoreApplication::exit(code);
        }(folder, wav, jobs, rewritten);
    });
    return app.exec();
}
