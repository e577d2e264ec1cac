#include "service/ingest/SvcAudioDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "service/ingest/SvcResampler.h"

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecCloser {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The first value among the keys, container tags before stream tags.
std::string tag(const AVFormatContext* format, const AVStream* stream,
                std::initializer_list<const char*> keys) {
    for (const AVDictionary* dict : {static_cast<const AVDictionary*>(format->metadata),
                                     static_cast<const AVDictionary*>(stream->metadata)}) {
        for (const char* key : keys) {
            const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
            if (entry != nullptr && entry->value != nullptr && entry->value[0] != '\0')
                return entry->value;
        }
    }
    return {};
}

const char* mimeOf(AVCodecID id, const std::string& bytes) {
    switch (id) {
    case AV_CODEC_ID_MJPEG:
        return "image/jpeg";
    case AV_CODEC_ID_PNG:
        return "image/png";
    case AV_CODEC_ID_GIF:
        return "image/gif";
    case AV_CODEC_ID_BMP:
        return "image/bmp";
    case AV_CODEC_ID_WEBP:
        return "image/webp";
    default:
        break;
    }
    // Some demuxers leave the codec open; the bytes tell.
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8)
        return "image/jpeg";
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "image/png";
    return "application/octet-stream";
}

// Planar samples: channel `c`, scaled to +-1, into `mono` (the first
// channel) or added to it (the others).
template <typename Sample, bool kAdd>
void mixPlane(const AVFrame* frame, int c, float scale, float offset, float* __restrict mono) {
    const Sample* __restrict in = reinterpret_cast<const Sample*>(frame->extended_data[c]);
    const int count = frame->nb_samples;
    for (int i = 0; i < count; ++i) {
        const float v = (static_cast<float>(in[i]) - offset) * scale;
        mono[i] = kAdd ? mono[i] + v : v;
    }
}

// Interleaved samples: the sum of each sample's channels, scaled to +-1.
template <typename Sample, int kChannels>
void mixInterleaved(const AVFrame* frame, int channels, float scale, float offset,
                    float* __restrict mono) {
    const int stride = kChannels > 0 ? kChannels : channels;
    const Sample* __restrict in = reinterpret_cast<const Sample*>(frame->extended_data[0]);
    const int count = frame->nb_samples;
    for (int i = 0; i < count; ++i) {
        float sum = 0;
        for (int c = 0; c < stride; ++c)
            sum += static_cast<float>(in[i * stride + c]) - offset;
        mono[i] = sum * scale;
    }
}

template <typename Sample>
void mix(const AVFrame* frame, int channels, bool planar, float scale, float offset, float* mono) {
    if (planar) {
        mixPlane<Sample, false>(frame, 0, scale, offset, mono);
        for (int c = 1; c < channels; ++c)
            mixPlane<Sample, true>(frame, c, scale, offset, mono);
    } else if (channels == 2) {
        mixInterleaved<Sample, 2>(frame, channels, scale, offset, mono);
    } else if (channels == 1) {
        mixInterleaved<Sample, 1>(frame, channels, scale, offset, mono);
    } else {
        mixInterleaved<Sample, 0>(frame, channels, scale, offset, mono);
    }
}

// Whether the decoder's sample format is one that downmix takes.
bool mixable(int format) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S64:
        return true;
    default:
        return false;
    }
}

// The mean of a frame's channels, scaled to +-1, into frame->nb_samples
// values at `out`; the format must be mixable.
void downmix(const AVFrame* frame, int channels, float* out) {
    const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    const float mean = 1.f / static_cast<float>(channels);
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT:
        mix<float>(frame, channels, planar, mean, 0, out);
        break;
    case AV_SAMPLE_FMT_S16:
        mix<int16_t>(frame, channels, planar, mean / 32768.f, 0, out);
        break;
    case AV_SAMPLE_FMT_S32:
        mix<int32_t>(frame, channels, planar, mean / 2147483648.f, 0, out);
        break;
    case AV_SAMPLE_FMT_DBL:
        mix<double>(frame, channels, planar, mean, 0, out);
        break;
    case AV_SAMPLE_FMT_U8:
        mix<uint8_t>(frame, channels, planar, mean / 128.f, 128, out);
        break;
    case AV_SAMPLE_FMT_S64:
        mix<int64_t>(frame, channels, planar, mean / 9223372036854775808.f, 0, out);
        break;
    default:
        break;
    }
}

class Decoding {
public:
    Decoding(SvcDecodedAudio& out, std::string& error) : m_out(out), m_error(error) {}

    HResult run(const std::string& path);

private:
    HResult openInput(const std::string& path);
    HResult openDecoder();
    HResult drainDecoder();
    HResult convert(const AVFrame* frame);
    void reserveForDuration();
    HResult fail(uint32_t code, std::string text) {
        m_error = std::move(text);
        return code;
    }

    SvcDecodedAudio& m_out;
    std::string& m_error;
    std::string m_path;
    std::unique_ptr<AVFormatContext, FormatCloser> m_format;
    std::unique_ptr<AVCodecContext, CodecCloser> m_codec;
    std::optional<SvcResampler> m_resampler;
    int m_rate = 0; // of m_resampler's input
    std::unique_ptr<AVFrame, FrameCloser> m_frame{av_frame_alloc()};
    AVStream* m_stream = nullptr;
    size_t m_maxSamples =
        static_cast<size_t>(SvcAudioDecoder::kMaxSeconds * SvcAudioDecoder::kSampleRate);
    int m_badPackets = 0;
    int m_goodFrames = 0;
};

HResult Decoding::openInput(const std::string& path) {
    m_path = path;
    AVFormatContext* format = nullptr;
    int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (code < 0) {
        const bool missing = code == AVERROR(ENOENT);
        return fail(missing ? hr::FileNotFound : hr::InvalidData,
                    (missing ? "cannot open " : "not a readable audio file: ") + path + " (" +
                        averror(code) + ")");
    }
    m_format.reset(format);
    code = avformat_find_stream_info(format, nullptr);
    if (code < 0)
        return fail(hr::InvalidData,
                    "cannot read the streams of " + path + " (" + averror(code) + ")");
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return fail(hr::InvalidData, "no audio stream in " + path);
    m_stream = format->streams[index];

    m_out.tags.title = tag(format, m_stream, {"title"});
    m_out.tags.artist = tag(format, m_stream, {"artist", "album_artist", "performer"});
    m_out.tags.album = tag(format, m_stream, {"album"});
    m_out.tags.genre = tag(format, m_stream, {"genre"});
    m_out.tags.date = tag(format, m_stream, {"date", "year", "creation_time"});
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0 &&
            stream->attached_pic.size > 0) {
            m_out.coverArt.assign(reinterpret_cast<const char*>(stream->attached_pic.data),
                                  static_cast<size_t>(stream->attached_pic.size));
            m_out.coverMimeType = mimeOf(stream->codecpar->codec_id, m_out.coverArt);
            break;
        }
    }
    return hr::Ok;
}

HResult Decoding::openDecoder() {
    const AVCodec* decoder = avcodec_find_decoder(m_stream->codecpar->codec_id);
    if (decoder == nullptr)
        return fail(hr::NotImplemented, std::string("no decoder for the audio codec ") +
                                            avcodec_get_name(m_stream->codecpar->codec_id) +
                                            " of " + m_path);
    m_codec.reset(avcodec_alloc_context3(decoder));
    if (!m_codec)
        return fail(hr::OutOfMemory, "out of memory opening a decoder");
    int code = avcodec_parameters_to_context(m_codec.get(), m_stream->codecpar);
    if (code >= 0)
        code = avcodec_open2(m_codec.get(), decoder, nullptr);
    if (code < 0)
        return fail(hr::InvalidData,
                    "cannot open the audio decoder for " + m_path + " (" + averror(code) + ")");
    if (m_codec->sample_rate <= 0 || m_codec->ch_layout.nb_channels <= 0)
        return fail(hr::InvalidData, "the audio stream of " + m_path + " has no sample rate");
    return hr::Ok;
}

// Mixes a decoded frame down and resamples it; a null frame ends the stream.
HResult Decoding::convert(const AVFrame* frame) {
    if (frame == nullptr) {
        if (m_resampler)
            m_resampler->finish(m_out.samples);
        return hr::Ok;
    }
    const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                          : m_codec->ch_layout.nb_channels;
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : m_codec->sample_rate;
    if (channels <= 0 || !mixable(frame->format))
        return fail(hr::InvalidData, "cannot convert the audio of " + m_path);
    const size_t count = static_cast<size_t>(std::max(frame->nb_samples, 0));
    // A stream whose rate changes midway (chained streams) goes on at its new rate.
    if (!m_resampler || m_rate != rate) {
        if (m_resampler)
            m_resampler->finish(m_out.samples);
        m_resampler.emplace(rate);
        m_rate = rate;
    }
    if (m_out.samples.size() + SvcResampler::outputLength(count, rate) >
        m_maxSamples + SvcAudioDecoder::kSampleRate)
        return fail(hr::InvalidData, m_path + " is longer than the longest track accepted (" +
                                         std::to_string(int(SvcAudioDecoder::kMaxSeconds / 3600)) +
                                         " hours)");
    // Mixed down straight into the resampler's input, without a copy between.
    downmix(frame, channels, m_resampler->inputSpace(count));
    m_resampler->commit(count, m_out.samples);
    return hr::Ok;
}

// Room for the samples the container announces, so that the output does not
// move as it grows; a wrong or missing duration only costs the moves again.
void Decoding::reserveForDuration() {
    const int64_t duration = m_format->duration;
    if (duration <= 0)
        return;
    const double seconds = static_cast<double>(duration) / AV_TIME_BASE + 1;
    const double samples =
        std::min(seconds * SvcAudioDecoder::kSampleRate, static_cast<double>(m_maxSamples));
    m_out.samples.reserve(static_cast<size_t>(samples));
}

HResult Decoding::drainDecoder() {
    for (;;) {
        const int code = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return hr::Ok;
        if (code < 0) {
            ++m_badPackets;
            return hr::Ok;
        }
        ++m_goodFrames;
        const HResult converted = convert(m_frame.get());
        av_frame_unref(m_frame.get());
        if (converted.failed())
            return converted;
    }
}

HResult Decoding::run(const std::string& path) {
    HResult result = openInput(path);
    if (result.succeeded())
        result = openDecoder();
    if (result.failed())
        return result;
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!packet || !m_frame)
        return fail(hr::OutOfMemory, "out of memory decoding " + path);
    reserveForDuration();

    int code;
    while ((code = av_read_frame(m_format.get(), packet.get())) >= 0) {
        if (packet->stream_index == m_stream->index) {
            // A damaged packet is skipped, as players do; a file that is
            // damaged throughout is refused below.
            if (avcodec_send_packet(m_codec.get(), packet.get()) < 0)
                ++m_badPackets;
            result = drainDecoder();
        }
        av_packet_unref(packet.get());
        if (result.failed())
            return result;
    }
    if (code != AVERROR_EOF && m_goodFrames == 0)
        return fail(hr::InvalidData, "cannot read " + path + " (" + averror(code) + ")");
    avcodec_send_packet(m_codec.get(), nullptr);
    result = drainDecoder();
    if (result.succeeded())
        result = convert(nullptr);
    if (result.failed())
        return result;
    if (m_goodFrames == 0 || m_out.samples.empty())
        return fail(hr::InvalidData, "no decodable audio in " + path);
    if (m_badPackets > m_goodFrames)
        return fail(hr::InvalidData, "the audio of " + path + " is damaged throughout");
    return hr::Ok;
}

} // namespace

double SvcDecodedAudio::seconds() const {
    return static_cast<double>(samples.size()) / SvcAudioDecoder::kSampleRate;
}

HResult SvcAudioDecoder::decodeFile(const std::string& path, SvcDecodedAudio& out,
                                    std::string& error) {
    // FFmpeg's own messages would go to stderr; the service reports its own.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    out = SvcDecodedAudio{};
    error.clear();
    const HResult result = Decoding(out, error).run(path);
    if (result.failed())
        out = SvcDecodedAudio{};
    return result;
}
