// A tree asks for the image index of every row on every paint. Once a key's image is loaded, a lookup
// must cost what one dictionary probe costs: GetImageIndex on loaded keys in turns with a plain
// unordered_map find of the same keys (each run: the 300 keys once).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench.h"
#include "core/services/image_list.h"

namespace kovalix::bench {
namespace {

struct TTinyBitmap {
    int Pixel = 0;
};

class TCountingList : public TDynamicImageList<TTinyBitmap> {
protected:
    bool LoadImage(const std::string& Key, TTinyBitmap& Bitmap) override {
        Bitmap.Pixel = static_cast<int>(Key.size());
        return true;
    }
    std::int32_t AddImage(const TTinyBitmap&) override { return FCount++; }

private:
    std::int32_t FCount = 0;
};

// Executable paths as the lists show them, a few hundred distinct ones.
std::vector<std::string> Paths() {
    std::vector<std::string> Result;
    for (int I = 0; I < 300; ++I)
        Result.push_back("C:\\Program Files\\Vendor " + std::to_string(I) + "\\bin\\application" + std::to_string(I) +
                         ".exe");
    return Result;
}

void BM_DynamicImageListHit(benchmark::State& State) {
    const std::vector<std::string> Keys = Paths();
    TCountingList List;
    for (const std::string& K : Keys) List.GetImageIndex(K);
    std::unordered_map<std::string, std::int32_t> Map;
    for (const std::string& K : Keys) Map.emplace(K, static_cast<std::int32_t>(Map.size()));
    RunInTurns(State, {{"list",
                        [&] {
                            for (const std::string& K : Keys) benchmark::DoNotOptimize(List.GetImageIndex(K));
                        }},
                       {"map", [&] {
                            for (const std::string& K : Keys) benchmark::DoNotOptimize(Map.find(K)->second);
                        }}});
    State.SetItemsProcessed(State.iterations() * 2 * static_cast<std::int64_t>(Keys.size()));
}
BENCHMARK(BM_DynamicImageListHit);

}  // namespace
}  // namespace kovalix::bench
