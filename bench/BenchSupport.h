#pragma once
// Helpers shared by the benchmark programs.
#include "TestPhotos.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace benchsupport {

// Points standard output and standard error (the run's printed and log lines)
// at the file `path`, for the lifetime of the object, so they stay out of the
// report; the file is removed afterwards.
class OutputToFile {
public:
    explicit OutputToFile(const QString& path) : path_(path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~OutputToFile()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut_, STDOUT_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedOut_);
        ::close(savedErr_);
        QFile::remove(path_);
    }
    OutputToFile(const OutputToFile&) = delete;
    OutputToFile& operator=(const OutputToFile&) = delete;

private:
    int savedOut_ = ::dup(STDOUT_FILENO);
    int savedErr_ = ::dup(STDERR_FILENO);
    QString path_;
};

// A throw-away home for one benchmark program: HOME, the XDG folders and the
// preferences file point into a temporary folder (removed at the end), so a
// benchmark never touches the user's own; widgets draw offscreen unless a
// platform is chosen. Make it before the application object.
class PrivateHome {
public:
    PrivateHome() : dir_(QDir::tempPath() + QStringLiteral("/pw-bench-home-XXXXXX"))
    {
        const QByteArray root = dir_.path().toUtf8();
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_STATE_HOME", root + "/.local/state");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("PW_PREFERENCES_FILE", root + "/prefs.plist");
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// Runs the benchmarks the command line selects; 1 for an unknown argument.
inline int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The folder that keeps generated photos between runs: $`variable`, else
// `name` below the system temp folder; created when missing.
inline QString photoCacheFolder(const char* variable, const QString& name)
{
    QString folder = qEnvironmentVariable(variable);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    return folder;
}

// The q-quantile (0 to 1) of the values, interpolated between the two
// nearest; 0 for none.
inline double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double pos = q * double(values.size() - 1);
    const size_t lo = size_t(pos);
    const size_t hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - double(lo));
}

// The CPU time of the process so far (every thread), in milliseconds.
inline double processCpuMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The peak resident set size of this process so far, in MiB.
inline double peakRssMiB()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The bytes of the JPEG file `recipe` describes; the program stops when it
// cannot be made.
inline QByteArray photoBytes(const testphotos::PhotoRecipe& recipe)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("model.jpg"));
    if (!testphotos::writePhoto(path, recipe))
        qFatal("cannot write the model photo");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("cannot read the model photo");
    return f.readAll();
}

// Writes every photo of `paths` that is missing or empty, on four threads;
// `specFor(i)` describes photo i. Each photo is written under a ".part" name
// and renamed when complete, so an interrupted run leaves no cut-off photo
// that a later run would take as made.
inline void writeMissingPhotos(const std::vector<QString>& paths,
                               const std::function<testphotos::PhotoRecipe(int)>& specFor)
{
    std::atomic<int> next{0};
    const int count = static_cast<int>(paths.size());
    auto worker = [&] {
        for (int i = next++; i < count; i = next++) {
            const QString& path = paths[static_cast<size_t>(i)];
            if (QFileInfo(path).size() > 0)
                continue;
            const QString tmp = path + QStringLiteral(".part");
            if (testphotos::writePhoto(tmp, specFor(i)))
                QFile::rename(tmp, path);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker);
    for (auto& t : threads)
        t.join();
}

} // namespace benchsupport
