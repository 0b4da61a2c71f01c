// File names carried without loss, and the folder listing and walk built on them.
//
//   BM_ToNative/FromNative    one photo path to bytes and back (NativePath), beside
//   BM_QtEncodeName/Decode    Qt's lossy pair, for comparison
//   BM_ContentsOfDirectory    the names of a folder of 2,000 photos (arg: with 10 % Latin-1 names)
//   BM_PhotoWalk              the photo walk (getEnumeratorAsUrls) over the same folder
#include "core/FileSystemHelpers.h"
#include "platform/FileManager.h"
#include "platform/NativePath.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QByteArray kPath = "/media/card/DCIM/100NIKON/SMITH-FAMILY-0042_DSC_0042.JPG";
const QByteArray kLatinPath = "/media/card/DCIM/100NIKON/\xc9t\xe9_DSC_0042.JPG";

void BM_ToNative(benchmark::State& state)
{
    const QString path = NativePath::fromNative(state.range(0) ? kLatinPath : kPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePath::toNative(path));
}
BENCHMARK(BM_ToNative)->Arg(0)->Arg(1);

void BM_FromNative(benchmark::State& state)
{
    const QByteArray bytes = state.range(0) ? kLatinPath : kPath;
    for (auto _ : state)
        benchmark::DoNotOptimize(NativePath::fromNative(bytes));
}
BENCHMARK(BM_FromNative)->Arg(0)->Arg(1);

void BM_QtEncodeName(benchmark::State& state)
{
    const QString path = QString::fromUtf8(kPath);
    for (auto _ : state)
        benchmark::DoNotOptimize(QFile::encodeName(path));
}
BENCHMARK(BM_QtEncodeName);

void BM_QtDecodeName(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QFile::decodeName(kPath));
}
BENCHMARK(BM_QtDecodeName);

// A folder of 2,000 empty photo files; every tenth has a Latin-1 name when asked.
QString photoFolder(bool latin)
{
    static QTemporaryDir dirs[2] = {QTemporaryDir(QDir::tempPath() + QStringLiteral("/pw-bench-XXXXXX")),
                                    QTemporaryDir(QDir::tempPath() + QStringLiteral("/pw-bench-XXXXXX"))};
    static bool made[2] = {false, false};
    QTemporaryDir& dir = dirs[latin ? 1 : 0];
    if (!made[latin ? 1 : 0]) {
        made[latin ? 1 : 0] = true;
        const QByteArray folder = NativePath::toNative(dir.path());
        for (int i = 0; i < 2000; ++i) {
            const QByteArray name = (latin && i % 10 == 0 ? QByteArray("\xc9t\xe9") : QByteArray("A12"))
                                    + "_DSC_" + QByteArray::number(i).rightJustified(4, '0') + ".JPG";
            const int fd = ::open((folder + '/' + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
        }
    }
    return dir.path();
}

void BM_ContentsOfDirectory(benchmark::State& state)
{
    const QString folder = photoFolder(state.range(0) != 0);
    for (auto _ : state) {
        const auto names = FileManager::contentsOfDirectory(folder);
        if (!names || names->size() != 2000)
            state.SkipWithError("listing incomplete");
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ContentsOfDirectory)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PhotoWalk(benchmark::State& state)
{
    const QString folder = photoFolder(state.range(0) != 0);
    for (auto _ : state) {
        const auto photos = FileManagerExt::getEnumeratorAsUrls(folder);
        if (!photos || photos->size() != 2000)
            state.SkipWithError("walk incomplete");
        benchmark::DoNotOptimize(photos);
    }
}
BENCHMARK(BM_PhotoWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchsupport::runBenchmarks(argc, argv);
}
