#include "service/index/SvcFingerprinter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "service/index/SvcAlignedPasses.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcPinkNoise.h"
#include "service/index/SvcSpectralNoise.h"
#include "vxprint.h"

namespace {

struct ContextCloser {
    void operator()(VellixContext* ctx) const { VELLIX_destroy(ctx); }
};
using ContextHandle = std::unique_ptr<VellixContext, ContextCloser>;

constexpr uint32_t kSamplesPerFrame = 64;
// The engine selects landmarks in windows of this many frames.
constexpr uint32_t kWindowFrames = 250;
// A reference longer than this is analysed in segments, because the engine's
// frame index has 19 bits (about 70 minutes). Segments are whole windows, so
// that their selections fall exactly as in one pass.
constexpr uint32_t kSegmentFrames = kWindowFrames * 1000;
// Each segment also analyses one window before and after its own frames:
// the window before warms up the peak filters (their look-back is 45
// frames), the one after lets the last window of the segment complete.
constexpr uint32_t kMarginFrames = kWindowFrames;
// The noise of the noisy copies (SvcSpectralNoise), and of the peaks
// measured for them (noisePeakLevels).
constexpr uint32_t kNoiseSeed = 0x5EED0000u;

bool byTimeThenFrequency(const SvcLandmark& a, const SvcLandmark& b) {
    return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
}

// Runs one engine pass over `count` samples and reads its signature back.
HResult analyse(const int16_t* samples, size_t count, VxSignature& signature) {
    const int32_t budget = static_cast<int32_t>(std::min<size_t>(count, INT32_MAX));
    ContextHandle ctx(VELLIX_init(SvcFingerprinter::kSampleRate, budget));
    if (!ctx)
        return hr::OutOfMemory;
    if (budget > 0 && VELLIX_flow(ctx.get(), samples, budget) != VELLIX_OK)
        return hr::Fail;
    const int32_t size = VELLIX_freeze(ctx.get());
    if (size <= 0)
        return hr::Fail;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (VELLIX_flushTo(ctx.get(), bytes.data(), size) != VELLIX_OK)
        return hr::Fail;
    if (VxSignatureReader::read(bytes.data(), bytes.size(), signature) != VxReadError::Ok)
        return hr::Unexpected; // the engine's own signature must read back
    return hr::Ok;
}

// Sorts and drops repeats: the same peak seen by two passes lands in the
// same bin within a frame. One pass never has two peaks in one bin closer
// than 45 frames, so nothing genuine is lost.
void mergeRepeats(SvcLandmarks& landmarks) {
    std::sort(landmarks.begin(), landmarks.end(), byTimeThenFrequency);
    std::array<int64_t, 1024> lastTime;
    lastTime.fill(-16);
    size_t kept = 0;
    for (const SvcLandmark& landmark : landmarks) {
        const uint32_t bin = ((landmark.frequency + 32u) >> 6) & 1023u;
        if (int64_t{landmark.time} - lastTime[bin] <= 1)
            continue;
        lastTime[bin] = landmark.time;
        landmarks[kept++] = landmark;
    }
    landmarks.resize(kept);
}

// The landmarks of every alignment of the selection windows, in segments for
// long tracks, into byCopy[0] for the samples as they are and byCopy[c + 1]
// for noisy copy c; repeats are left for mergeRepeats.
HResult allAlignments(const int16_t* samples, size_t count, std::span<const SvcNoisyCopy> noisy,
                      std::vector<SvcLandmarks>& byCopy);

// The same for the samples alone, appended to `out`.
HResult allAlignments(const int16_t* samples, size_t count, SvcLandmarks& out) {
    std::vector<SvcLandmarks> byCopy;
    const HResult result = allAlignments(samples, count, {}, byCopy);
    if (result.succeeded())
        out.insert(out.end(), byCopy[0].begin(), byCopy[0].end());
    return result;
}

constexpr uint32_t kBins = 1024;

uint32_t binOf(const SvcLandmark& landmark) {
    return std::min(SvcLandmarkKeys::binOf(landmark.frequency), kBins - 1);
}

// The typical magnitude of the engine's peaks in the noisy copies' noise
// alone, at a mean power of 1, per frequency bin: the median over the first
// minute of that noise, in bands of 16 bins. Magnitudes are 512 log2 of
// energy, so noise of mean power P peaks at these plus 512 log2 P.
HResult measureNoisePeakLevels(std::array<double, kBins>& out) {
    constexpr uint32_t kBandBins = 16;
    constexpr double kRms = 1000;
    const std::vector<float> noise =
        SvcPinkNoise::generate(60 * SvcFingerprinter::kSampleRate, kNoiseSeed);
    std::vector<int16_t> samples(noise.size());
    for (size_t n = 0; n < noise.size(); ++n)
        samples[n] = static_cast<int16_t>(std::lround(noise[n] * kRms));
    SvcLandmarks landmarks;
    const HResult result = allAlignments(samples.data(), samples.size(), landmarks);
    if (result.failed())
        return result;
    std::array<std::vector<uint16_t>, kBins / kBandBins> bands;
    for (const SvcLandmark& landmark : landmarks)
        bands[binOf(landmark) / kBandBins].push_back(landmark.magnitude);
    double level = 0; // a band without peaks takes the one below
    for (uint32_t band = 0; band < bands.size(); ++band) {
        std::vector<uint16_t>& values = bands[band];
        if (!values.empty()) {
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            level = values[values.size() / 2] - 512 * std::log2(kRms * kRms);
        }
        std::fill_n(out.begin() + band * kBandBins, kBandBins, level);
    }
    return hr::Ok;
}

// The levels above, measured by the first call that gets the memory for it
// and kept for the process's life. A failed measurement is not kept: the
// next call tries again, rather than every later reference going unfiltered.
HResult noisePeakLevels(const std::array<double, kBins>*& levels) {
    static std::mutex mutex;
    static std::array<double, kBins> measured;
    static bool ready = false;
    const std::lock_guard lock(mutex);
    if (!ready) {
        const HResult result = measureNoisePeakLevels(measured);
        if (result.failed())
            return result;
        ready = true;
    }
    levels = &measured;
    return hr::Ok;
}

// Drops the landmarks from `from` on that stand less than `marginDb` above
// the peaks of noise of mean power `noisePower`. Returns 0, or
// hr::OutOfMemory when the noise's peaks cannot be measured.
HResult dropNoisePeaks(SvcLandmarks& landmarks, size_t from, double noisePower, double marginDb) {
    const std::array<double, kBins>* levels = nullptr;
    const HResult result = noisePeakLevels(levels);
    if (result.failed())
        return result;
    const double shift =
        512 * (std::log2(std::max(noisePower, 1e-9)) + marginDb / (10 * std::log10(2.0)));
    const auto kept =
        std::remove_if(landmarks.begin() + static_cast<std::ptrdiff_t>(from), landmarks.end(),
                       [&](const SvcLandmark& landmark) {
                           return landmark.magnitude < (*levels)[binOf(landmark)] + shift;
                       });
    landmarks.erase(kept, landmarks.end());
    return hr::Ok;
}

} // namespace

HResult SvcFingerprinter::forQuery(const int16_t* samples, size_t count, SvcLandmarks& out) {
    out.clear();
    VxSignature signature;
    const HResult result = analyse(samples, count, signature);
    if (result.failed())
        return result;
    fromSignature(signature, out);
    return hr::Ok;
}

HResult SvcFingerprinter::forReference(const int16_t* samples, size_t count, SvcLandmarks& out,
                                       const SvcReferenceOptions& options) {
    out.clear();
    const double power = SvcPinkNoise::meanPower(samples, count);
    // Every copy's noise from one set of tables, each copy its own variant.
    std::shared_ptr<const SvcSpectralNoise> tables;
    if (!options.noisySnrsDb.empty() && !(tables = SvcSpectralNoise::forSeed(kNoiseSeed)))
        return hr::OutOfMemory;
    std::vector<SvcNoisyCopy> copies;
    std::vector<double> noisePowers;
    for (size_t noisy = 0; noisy < options.noisySnrsDb.size(); ++noisy) {
        noisePowers.push_back(power / std::pow(10.0, options.noisySnrsDb[noisy] / 10));
        copies.push_back({tables.get(), static_cast<uint32_t>(noisy),
                          SvcSpectralNoise::scaleFor(noisePowers.back())});
    }
    std::vector<SvcLandmarks> byCopy;
    const HResult result = allAlignments(samples, count, copies, byCopy);
    if (result.failed())
        return result;
    for (size_t noisy = 0; noisy < copies.size(); ++noisy) {
        const size_t from = out.size();
        out.insert(out.end(), byCopy[noisy + 1].begin(), byCopy[noisy + 1].end());
        if (options.noisyMarginDb < 0)
            continue;
        const HResult dropped =
            dropNoisePeaks(out, from, noisePowers[noisy], options.noisyMarginDb);
        if (dropped.failed()) {
            out.clear();
            return dropped;
        }
    }
    out.insert(out.end(), byCopy[0].begin(), byCopy[0].end());
    mergeRepeats(out);
    return hr::Ok;
}

namespace {

HResult allAlignments(const int16_t* samples, size_t count, std::span<const SvcNoisyCopy> noisy,
                      std::vector<SvcLandmarks>& byCopy) {
    // The selection windows at their own place and half a window later: a
    // client's recording starts anywhere, so its windows fall anywhere
    // against the track's, and a peak that lost to stronger ones in one
    // window may be kept in the other.
    static constexpr uint32_t kWindowShifts[] = {0, kWindowFrames / 2};
    constexpr size_t kAlignments = std::size(kWindowShifts);

    byCopy.assign(noisy.size() + 1, {});
    const size_t totalFrames = count / kSamplesPerFrame;
    std::vector<SvcLandmarks> passes;
    for (size_t segmentStart = 0; segmentStart == 0 || segmentStart < totalFrames;
         segmentStart += kSegmentFrames) {
        const uint32_t keepFrom = static_cast<uint32_t>(segmentStart);
        const uint32_t keepTo = static_cast<uint32_t>(segmentStart + kSegmentFrames);
        const size_t firstFrame = segmentStart >= kMarginFrames ? segmentStart - kMarginFrames : 0;
        const size_t endFrame = std::min(totalFrames + 64, segmentStart + kSegmentFrames +
                                                               kMarginFrames + kWindowFrames);
        const size_t endSample = std::min(count, endFrame * kSamplesPerFrame);
        const size_t startSample = firstFrame * kSamplesPerFrame;
        if (startSample >= endSample)
            continue;
        const HResult result = SvcAlignedPasses::run(samples + startSample, endSample - startSample,
                                                     kWindowShifts, noisy, firstFrame, passes);
        if (result.failed())
            return result;
        for (size_t pass = 0; pass < passes.size(); ++pass) {
            SvcLandmarks& out = byCopy[pass / kAlignments];
            for (const SvcLandmark& landmark : passes[pass]) {
                const uint32_t time = landmark.time + static_cast<uint32_t>(firstFrame);
                if (time >= keepFrom && time < keepTo)
                    out.push_back({time, landmark.frequency, landmark.magnitude});
            }
        }
    }
    return hr::Ok;
}

} // namespace

void SvcFingerprinter::fromSignature(const VxSignature& signature, SvcLandmarks& out) {
    out.clear();
    out.reserve(signature.landmarkCount());
    for (const VxBandStream& band : signature.bands)
        for (const VxLandmark& landmark : band.landmarks)
            out.push_back({landmark.time, landmark.frequency, landmark.magnitude});
    std::sort(out.begin(), out.end(), byTimeThenFrequency);
}

HResult SvcFingerprinter::fromSignatureBytes(const uint8_t* data, size_t size, SvcLandmarks& out,
                                             VxReadError& readError) {
    out.clear();
    VxSignature signature;
    readError = VxSignatureReader::read(data, size, signature);
    if (readError != VxReadError::Ok)
        return hr::InvalidData;
    fromSignature(signature, out);
    return hr::Ok;
}
