// Brings mono audio from a file's sample rate to the engine's 8000 Hz for the
// reference analysis: a windowed-sinc low-pass applied in polyphase form,
// one set of taps per position of an output sample between two input
// samples, so that only the outputs are computed.
//
// The band is cut for what the analysis uses: landmarks lie between 250 Hz
// and 3.5 kHz, and the peaks around them reach 3.6 kHz. Against the lower of
// the two rates, the response is flat (within 0.05 dB) up to 0.425 (3.4 kHz
// at 8000), half (-6 dB) at 0.4875 (3.9 kHz), and at least 60 dB down from
// 0.55 (4.4 kHz). What lies between 4 and 4.4 kHz folds back above 3.6 kHz,
// outside the band of the landmarks; nothing folds lower. Output sample n stands for
// the moment n / 8000 s after the first input sample, without delay.
//
// Not for a client's recordings (the engine's own rate converter does that)
// nor for listening.
//
// Threads: one resampler serves one stream on one thread; separate
// resamplers share nothing but their read-only tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class SvcResampler {
public:
    static constexpr int kOutputRate = 8000;

    // `inputRate` must be positive.
    explicit SvcResampler(int inputRate);

    // Takes `count` more input samples (full scale is +-1) and appends the
    // outputs that they complete, rounded and clipped to 16 bits.
    void push(const float* input, size_t count, std::vector<int16_t>& out);
    // The same in two steps, for a caller that builds its input block by
    // block (the decoder's mix-down): inputSpace gives room for `count` more
    // samples, which the caller fills and then hands over with commit. The
    // room is valid until the next call to the resampler.
    float* inputSpace(size_t count);
    void commit(size_t count, std::vector<int16_t>& out);
    // Appends the remaining outputs, as if silence followed the input; the
    // stream then holds outputLength(all input) samples.
    void finish(std::vector<int16_t>& out);

    // Outputs for `inputCount` samples: every output moment that falls
    // before the end of the input.
    static size_t outputLength(size_t inputCount, int inputRate);

    // The response of the filter at `hertz`, as a gain (1 = unchanged), for
    // tests and tuning; 0 for a rate that passes straight through.
    double gainAt(double hertz) const;
    int taps() const { return m_taps; }

private:
    void produce(std::vector<int16_t>& out, bool finishing);

    int m_inputRate;
    uint64_t m_up = 1;          // outputs per m_down inputs, in lowest terms
    uint64_t m_down = 1;        // inputs per m_up outputs
    int m_taps = 0;             // per output; a multiple of 8, or 0 to pass straight through
    int m_phases = 1;           // rows of m_table
    std::vector<float> m_table; // m_phases rows of m_taps
    // Input from m_bufferStart on (silence before 0): m_bufferSize samples
    // held, room for m_bufferCapacity. Not a vector, so that making room
    // does not first fill it with zeros.
    std::unique_ptr<float[]> m_buffer;
    size_t m_bufferSize = 0;
    size_t m_bufferCapacity = 0;
    int64_t m_bufferStart = 0;
    uint64_t m_inputCount = 0;
    uint64_t m_nextOutput = 0;
    int64_t m_base = 0;  // the input at or before m_nextOutput's moment
    uint64_t m_step = 0; // and how far beyond it, in 1 / m_up input
    float (*m_dot)(const float*, const float*, int) = nullptr;
};
