#include "capture/SdlAudioInput.h"

#include <SDL.h>
#include <dlfcn.h>

namespace {

// The sound library's own diagnostics ("ALSA lib pcm.c: Unknown PCM default")
// say nothing a user can act on, and the recorder reports a missing device
// by its result; so they are silenced once the audio back end has loaded the
// library. Nothing is linked: the library is looked up only once loaded.
void ignoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

void quietSoundLibrary() {
    void* library = ::dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) {
        return;
    }
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto* set = reinterpret_cast<SetHandler>(::dlsym(library, "snd_lib_error_set_handler"))) {
        set(&ignoreSoundLibraryError);
    }
    ::dlclose(library);
}

} // namespace

SdlAudioInput::~SdlAudioInput() {
    close();
}

uint32_t SdlAudioInput::open(const WaveFormat& format, WaveInDevice::Sink& sink) {
    if (m_device != 0) {
        return wavein::Error;
    }
    // The audio subsystem is reference-counted by SDL, so the window program's
    // own use of SDL is unaffected.
    quietSoundLibrary();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return wavein::NoDriver;
    }
    quietSoundLibrary();
    m_subsystemStarted = true;
    m_sink = &sink;

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.samplesPerSec);
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(format.channels);
    // About 32 ms per callback at 8000 Hz: small enough for a prompt stop.
    want.samples = 256;
    want.callback = &SdlAudioInput::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    m_device = SDL_OpenAudioDevice(nullptr, 1, &want, &have, 0);
    if (m_device == 0) {
        close();
        return wavein::BadDeviceId;
    }
    return wavein::NoError;
}

uint32_t SdlAudioInput::start() {
    if (m_device == 0) {
        return wavein::InvalidHandle;
    }
    SDL_PauseAudioDevice(m_device, 0);
    return wavein::NoError;
}

uint32_t SdlAudioInput::stop() {
    if (m_device == 0) {
        return wavein::InvalidHandle;
    }
    // Pausing takes the device lock, so no callback runs after it returns.
    SDL_PauseAudioDevice(m_device, 1);
    return wavein::NoError;
}

void SdlAudioInput::close() {
    if (m_device != 0) {
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_subsystemStarted) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_subsystemStarted = false;
    }
    m_sink = nullptr;
}

void SdlAudioInput::callback(void* userdata, uint8_t* stream, int length) {
    auto* self = static_cast<SdlAudioInput*>(userdata);
    if (self->m_sink != nullptr && length > 0) {
        self->m_sink->deliver(stream, static_cast<size_t>(length));
    }
}
