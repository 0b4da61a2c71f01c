// Reading property lists (the preferences file).
//
//   BM_ReadLongBinaryArray   a binary list holding one array of N values (all one shared value)
//   BM_RefuseDeepBinary      a binary list of N nested arrays, refused by the bounds check
#include "platform/PropertyList.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>

#include <vector>

namespace {

QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = static_cast<char>(value & 0xFF);
    return out;
}

// Containers (0xA) given by their references, leaves by their bytes.
QByteArray binaryPlist(const std::vector<std::pair<QByteArray, std::vector<quint64>>>& objects)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    for (const auto& [leaf, refs] : objects) {
        offsets.push_back(static_cast<quint64>(out.size()));
        if (!leaf.isEmpty()) {
            out += leaf;
            continue;
        }
        if (refs.size() < 15) {
            out += static_cast<char>(0xA0 | static_cast<int>(refs.size()));
        } else {
            out += '\xAF';
            out += '\x12';
            out += bigEndian(refs.size(), 4);
        }
        for (quint64 r : refs)
            out += bigEndian(r, 4);
    }
    const quint64 table = static_cast<quint64>(out.size());
    for (quint64 off : offsets)
        out += bigEndian(off, 4);
    out += QByteArray(6, '\0') + "\x04\x04" + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
    return out;
}

void BM_ReadLongBinaryArray(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const QByteArray data = binaryPlist({{QByteArray(), std::vector<quint64>(n, 1)}, {QByteArray("\x09"), {}}});
    for (auto _ : state) {
        const auto value = PropertyList::fromData(data);
        if (!value || value->toList().size() != static_cast<qsizetype>(n))
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_ReadLongBinaryArray)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_RefuseDeepBinary(benchmark::State& state)
{
    const auto n = static_cast<quint64>(state.range(0));
    std::vector<std::pair<QByteArray, std::vector<quint64>>> objects;
    for (quint64 i = 0; i < n; ++i)
        objects.push_back({QByteArray(), {i + 1}});
    objects.push_back({QByteArray(), {}});
    const QByteArray data = binaryPlist(objects);
    // Each refusal writes a log line; keep them out of the report.
    const benchsupport::OutputToFile quiet(QDir::tempPath() + QStringLiteral("/pw-bench-property-list.log"));
    for (auto _ : state) {
        if (PropertyList::fromData(data))
            state.SkipWithError("read");
    }
}
BENCHMARK(BM_RefuseDeepBinary)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::runBenchmarks(argc, argv);
}
