#include "service/index/SvcAlignedPasses.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>

#include "engine/Arena.h"
#include "engine/BlockPool.h"
#include "engine/EngineContext.h"
#include "engine/Framer.h"
#include "engine/LandmarkBuilder.h"
#include "engine/PeakPicker.h"
#include "engine/RecordSort.h"
#include "engine/TransformKernels.h"
#include "service/index/SvcLogSpectrum.h"
#include "service/index/SvcSpectralNoise.h"

namespace {

using vxprint::Framer;
using vxprint::PeakPicker;
using vxprint::PeakRecord;

// Frames whose samples are widened to 32 bits at a time.
constexpr int32_t kChunkFrames = 256;

// The largest arena a pass may take; 0: no limit (see limitMemoryForTests).
std::atomic<uint32_t> memoryLimit{0};

// Memory and a landmark builder, wired as an engine context wires them.
struct Selection {
    vxprint::Arena arena;
    vxprint::BlockPool pool;
    vxprint::LandmarkBuilder builder;
    bool ready = false;

    bool init(size_t samples) {
        const int32_t budget = static_cast<int32_t>(std::min<size_t>(samples, INT32_MAX));
        const uint32_t capacity = vxprint::EngineContext::arenaCapacity(8000, budget);
        const uint32_t limit = memoryLimit.load(std::memory_order_relaxed);
        if ((limit != 0 && capacity > limit) || !arena.create(capacity))
            return false;
        pool.init(&arena);
        builder.init(&pool, vxprint::LandmarkBuilder::kDefaultCap);
        ready = true;
        return true;
    }

    ~Selection() {
        if (!ready)
            return;
        builder.reset();
        pool.releaseAll();
        arena.destroy();
    }

    // What freeze and the signature would hold: each band sorted by time as
    // the signature writer sorts it, times moved onto the stretch's frames.
    void finish(uint32_t startFrame, SvcLandmarks& out) {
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

// The alignment that starts with the stretch: a whole engine pipeline, whose
// framer is handed the spectra of every frame and whose peak picker searches
// the peaks for all the alignments.
struct Lead : Selection {
    PeakPicker peaks;
    Framer framer;
    vxprint::RecordList again; // a frame's peaks searched once more

    bool init(size_t samples) {
        if (!Selection::init(samples))
            return false;
        peaks.init(&pool, &builder);
        framer.init(&peaks);
        again.init(&pool, PeakPicker::kPeakRecordSize);
        return true;
    }

    ~Lead() {
        if (!ready)
            return;
        again.reset();
        peaks.reset();
    }
};

// An alignment that starts `startFrame` frames later. A frame's peaks depend
// on the frames up to 45 before it, which this alignment's own picker would
// see as silence before its start; so its first 45 frames are searched by a
// picker of its own (the warm-up), and from then on it takes the lead's
// peaks of each frame and selects from them at its own window boundaries,
// as its own picker would.
struct Follower : Selection {
    struct WarmUp {
        PeakPicker peaks;
        Framer framer;
    };
    uint32_t startFrame = 0;
    vxprint::RecordList pending;
    int32_t nextBoundary = PeakPicker::kWindowFrames;
    std::unique_ptr<WarmUp> warmUp = std::make_unique<WarmUp>();

    bool init(uint32_t start, size_t samples) {
        startFrame = start;
        if (!Selection::init(samples))
            return false;
        pending.init(&pool, PeakPicker::kPeakRecordSize);
        warmUp->peaks.init(&pool, &builder);
        warmUp->framer.init(&warmUp->peaks);
        return true;
    }

    ~Follower() {
        if (!ready)
            return;
        endWarmUp();
        pending.reset();
    }

    // Takes frame `frame` of the stretch, for the warm-up.
    void warm(const Framer& lead, int32_t frame) {
        if (!warmUp || frame < static_cast<int32_t>(startFrame))
            return;
        warmUp->framer.pushSpectrum(lead.spectrum(frame));
        if (warmUp->peaks.frameCount() == 2 * PeakPicker::kLookAhead)
            endWarmUp();
    }

    // The warm-up's peaks (its first frames) become the first pending ones.
    void endWarmUp() {
        if (!warmUp)
            return;
        const vxprint::RecordList& found = warmUp->peaks.pending();
        std::vector<PeakRecord> peaks(found.count());
        found.copyTo(peaks.data());
        for (const PeakRecord& peak : peaks)
            (void)pending.append(&peak);
        warmUp->peaks.reset();
        warmUp.reset();
    }

    // The lead's peaks of frame t of the stretch, as PeakPicker::step would
    // take them for this alignment's frame t - startFrame.
    void take(int32_t t, const std::vector<PeakRecord>& peaks) {
        const int32_t own = t - static_cast<int32_t>(startFrame);
        if (own < PeakPicker::kLookAhead)
            return;
        for (PeakRecord peak : peaks) {
            peak.position = (peak.position & ~0x7FFFFu) | (static_cast<uint32_t>(own) & 0x7FFFFu);
            (void)pending.append(&peak);
        }
        if (own >= nextBoundary - 1) {
            builder.select(pending);
            pending.reset();
            nextBoundary += PeakPicker::kWindowFrames;
        }
    }

    void flush() {
        endWarmUp();
        builder.select(pending);
        pending.reset();
    }
};

// The lead and followers of one copy of the stretch, handed its spectra
// frame by frame.
struct Chain {
    Lead lead;
    std::vector<std::unique_ptr<Follower>> followers;
    std::vector<PeakRecord> peaks;

    bool init(size_t count, std::span<const uint32_t> startFrames) {
        if (!lead.init(count))
            return false;
        for (const uint32_t start : startFrames.subspan(1)) {
            const size_t first = size_t{start} * Framer::kHop;
            if (first >= count)
                break;
            followers.push_back(std::make_unique<Follower>());
            if (!followers.back()->init(start, count - first))
                return false;
        }
        return true;
    }

    // Each frame's peaks are read from the lead's pending list right after
    // its picker found them; at a window boundary the picker has already
    // handed them on, and they are searched again (the ring still holds what
    // the search reads).
    void push(int32_t frame, const uint16_t* spectrum, bool wideLanes) {
        (void)wideLanes; // read only where the AVX2 step is built
        Framer& framer = lead.framer;
        const uint32_t before = lead.peaks.pending().count();
        const int32_t boundary = lead.peaks.nextBoundary();
#if VXPRINT_PEAK_PICKER_AVX2
        if (wideLanes)
            framer.pushSpectrumAvx2(spectrum);
        else
#endif
            framer.pushSpectrum(spectrum);
        for (const auto& follower : followers)
            follower->warm(framer, frame);
        const int32_t t = frame - PeakPicker::kLookAhead;
        if (t < 0 || followers.empty())
            return;
        if (lead.peaks.nextBoundary() == boundary) {
            const vxprint::RecordList& pending = lead.peaks.pending();
            peaks.resize(pending.count() - before);
            pending.copyFrom(before, peaks.data());
        } else {
            lead.peaks.examineInto(framer, t, lead.again);
            peaks.resize(lead.again.count());
            lead.again.copyTo(peaks.data());
            lead.again.reset();
        }
        for (const auto& follower : followers)
            follower->take(t, peaks);
    }

    // out[k] gets the landmarks of alignment k.
    void finish(SvcLandmarks* out) {
        lead.peaks.flush();
        lead.finish(0, out[0]);
        for (size_t k = 0; k < followers.size(); ++k) {
            followers[k]->flush();
            followers[k]->finish(followers[k]->startFrame, out[k + 1]);
        }
    }
};

} // namespace

HResult SvcAlignedPasses::run(const int16_t* samples, size_t count,
                              std::span<const uint32_t> startFrames,
                              std::vector<SvcLandmarks>& out) {
    return run(samples, count, startFrames, {}, 0, out);
}

HResult SvcAlignedPasses::run(const int16_t* samples, size_t count,
                              std::span<const uint32_t> startFrames,
                              std::span<const SvcNoisyCopy> noisy, uint64_t firstFrame,
                              std::vector<SvcLandmarks>& out) {
    const size_t alignments = startFrames.size();
    out.assign(alignments * (noisy.size() + 1), {});
    if (startFrames.empty() || startFrames[0] != 0 ||
        !std::is_sorted(startFrames.begin(), startFrames.end()))
        return hr::InvalidArg;
    if (count == 0)
        return hr::Ok;
    // chains[0] analyses the samples as they are, chains[c + 1] noisy copy c.
    std::vector<std::unique_ptr<Chain>> chains;
    for (size_t c = 0; c <= noisy.size(); ++c) {
        chains.push_back(std::make_unique<Chain>());
        if (!chains.back()->init(count, startFrames))
            return hr::OutOfMemory;
    }

    // Frame t is samples 64 t .. 64 t + 1023, transformed as the engine's
    // framer does (windowed from 32-bit copies of the samples), its
    // logarithms taken by SvcLogSpectrum; a noisy copy takes the logarithms
    // of the same transform with its noise added.
    const vxprint::TransformKernels& kernels = vxprint::TransformKernels::best();
    const int32_t frameCount =
        count < Framer::kRingSize
            ? 0
            : static_cast<int32_t>((count - Framer::kRingSize) / Framer::kHop + 1);
    std::vector<int32_t> wide;
    int32_t windowed[vxprint::FixedTransform::kFrameSize];
    vxprint::SplitBins halves;
    uint16_t spectrum[Framer::kBins];
    bool wideLanes = false;
#if VXPRINT_PEAK_PICKER_AVX2
    // The leads' pickers take their step for AVX2 where the processor has it.
    wideLanes = __builtin_cpu_supports("avx2");
#endif
    for (int32_t frame = 0; frame < frameCount; ++frame) {
        const size_t first = size_t(frame % kChunkFrames) * Framer::kHop;
        if (first == 0) {
            const size_t from = size_t(frame) * Framer::kHop;
            wide.assign(samples + from,
                        samples + std::min(count, from + kChunkFrames * Framer::kHop +
                                                      Framer::kRingSize - Framer::kHop));
        }
        kernels.windowRing(wide.data() + first, 0, windowed);
        kernels.transform(windowed, halves);
        SvcLogSpectrum::of(halves, spectrum);
        chains[0]->push(frame, spectrum, wideLanes);
        for (size_t c = 0; c < noisy.size(); ++c) {
            noisy[c].noise->logSpectrum(halves, firstFrame + static_cast<uint64_t>(frame),
                                        noisy[c].variant, noisy[c].scale, spectrum);
            chains[c + 1]->push(frame, spectrum, wideLanes);
        }
    }
    for (size_t c = 0; c < chains.size(); ++c)
        chains[c]->finish(out.data() + c * alignments);
    return hr::Ok;
}

void SvcAlignedPasses::limitMemoryForTests(uint32_t bytes) {
    memoryLimit.store(bytes, std::memory_order_relaxed);
}
