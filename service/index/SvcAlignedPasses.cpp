#include "service/index/SvcAlignedPasses.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "engine/Arena.h"
#include "engine/BlockPool.h"
#include "engine/EngineContext.h"
#include "engine/Framer.h"
#include "engine/LandmarkBuilder.h"
#include "engine/PeakPicker.h"
#include "engine/RecordSort.h"

namespace {

using vxprint::Framer;

// The selecting half of an engine context, wired as the context wires it.
// Its framer only stores the spectra it is handed (the first selection's
// framer transforms the samples for every selection).
struct Selection {
    vxprint::Arena arena;
    vxprint::BlockPool pool;
    vxprint::LandmarkBuilder builder;
    vxprint::PeakPicker peaks;
    Framer framer;
    uint32_t startFrame = 0;
    bool ready = false;

    bool init(uint32_t start, size_t samples) {
        startFrame = start;
        const int32_t budget = static_cast<int32_t>(std::min<size_t>(samples, INT32_MAX));
        if (!arena.create(vxprint::EngineContext::arenaCapacity(8000, budget)))
            return false;
        pool.init(&arena);
        builder.init(&pool, vxprint::LandmarkBuilder::kDefaultCap);
        peaks.init(&pool, &builder);
        framer.init(&peaks);
        ready = true;
        return true;
    }

    ~Selection() {
        if (!ready)
            return;
        peaks.reset();
        builder.reset();
        pool.releaseAll();
        arena.destroy();
    }

    // What freeze and the signature would hold: each band sorted by time as
    // the signature writer sorts it, times moved onto the stretch's frames.
    void finish(SvcLandmarks& out) {
        peaks.flush();
        for (int b = 0; b < vxprint::LandmarkBuilder::kBands; ++b) {
            vxprint::RecordList& band = builder.band(b);
            const uint32_t count = band.count();
            auto* marks = static_cast<vxprint::LandmarkRecord*>(band.flatten());
            if (marks == nullptr)
                continue;
            vxprint::heapSort(marks, count,
                              [](const vxprint::LandmarkRecord& a,
                                 const vxprint::LandmarkRecord& b) { return a.time < b.time; });
            for (uint32_t k = 0; k < count; ++k)
                out.push_back({marks[k].time + startFrame, marks[k].frequency, marks[k].magnitude});
        }
    }
};

// Samples handed to the transforming framer at once: fewer new spectra than
// its ring keeps, so that each is passed on before it is overwritten.
constexpr size_t kChunk = 32 * Framer::kHop;
static_assert(kChunk / Framer::kHop < Framer::kSpectrumRing);

} // namespace

HResult SvcAlignedPasses::run(const int16_t* samples, size_t count,
                              std::span<const uint32_t> startFrames,
                              std::vector<SvcLandmarks>& out) {
    out.assign(startFrames.size(), {});
    if (startFrames.empty() || startFrames[0] != 0 ||
        !std::is_sorted(startFrames.begin(), startFrames.end()))
        return hr::InvalidArg;
    std::vector<std::unique_ptr<Selection>> selections;
    for (const uint32_t start : startFrames) {
        const size_t first = size_t{start} * Framer::kHop;
        if (first >= count)
            break;
        selections.push_back(std::make_unique<Selection>());
        if (!selections.back()->init(start, count - first))
            return hr::OutOfMemory;
    }
    if (selections.empty())
        return hr::Ok;

    Framer& framer = selections[0]->framer;
    int32_t handed = 0;
    for (size_t at = 0; at < count;) {
        const size_t n = std::min(kChunk, count - at);
        framer.pushSamples(samples + at, static_cast<int32_t>(n));
        at += n;
        for (; handed < framer.spectrumCount(); ++handed)
            for (size_t k = 1; k < selections.size(); ++k)
                if (static_cast<uint32_t>(handed) >= selections[k]->startFrame)
                    selections[k]->framer.pushSpectrum(framer.spectrum(handed));
    }
    for (size_t k = 0; k < selections.size(); ++k)
        selections[k]->finish(out[k]);
    return hr::Ok;
}
