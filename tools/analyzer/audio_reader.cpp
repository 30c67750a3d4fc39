#include "audio_reader.h"

#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace analyzer {

namespace {

const sf_count_t chunkFrames = 8192;

// The two closers let unique_ptr release the handles on every return path of read().
struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
struct ResamplerCloser {
    void operator()(SRC_STATE* state) const { src_delete(state); }
};

// Replaces samples that are not finite by 0; returns how many there were.
// The test is on the exponent bits, without a branch, so that the loop runs
// several samples at a time.
std::size_t zeroNonFinite(float* samples, std::size_t count)
{
    const std::uint32_t exponent = 0x7f800000u;
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        const bool nonFinite = (bits & exponent) == exponent;
        replaced += nonFinite;
        bits = nonFinite ? 0u : bits;
        std::memcpy(&samples[i], &bits, sizeof bits);
    }
    return replaced;
}

bool holdsIntegers(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
        return true;
    default:
        return false;
    }
}

// The sum over the channels, in double, divided by their count. Inlined
// with a constant count for mono and stereo, which lets the compiler run
// several frames at a time.
inline __attribute__((always_inline)) void mixFrames(const float* interleaved, std::size_t frames,
                                                     int channels, float* mono)
{
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * channels + c];
        mono[f] = static_cast<float>(sum / channels);
    }
}

// Lengths that writers put in a header when they do not know the length (a
// stream to a pipe): at or above this, an announced size says nothing.
const unsigned long long unknownChunkSize = 0x7fff0000ULL;

// libsndfile accepts a file shorter than its header's audio chunk and reads
// what is there; its log of the header notes the chunk as
// "data : 1764000 (should be 1956)" (WAV and its kin) or "SSND : ..." (AIFF).
std::string shortfallOf(SNDFILE* file)
{
    std::vector<char> log(16384);
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(std::string(log.data()));
    for (std::string line; std::getline(lines, line);) {
        char chunk[5] = {};
        unsigned long long announced = 0, held = 0;
        if (std::sscanf(line.c_str(), " %4s : %llu (should be %llu)", chunk, &announced, &held) != 3)
            continue;
        if ((std::strcmp(chunk, "data") != 0 && std::strcmp(chunk, "SSND") != 0) || held >= announced ||
            announced >= unknownChunkSize)
            continue;
        return "the file is shorter than its header announces (" + std::to_string(held) + " of " +
               std::to_string(announced) + " bytes of audio)";
    }
    return std::string();
}

void mixToMono(const std::vector<float>& interleaved, sf_count_t frames, int channels,
               std::vector<float>& mono)
{
    const std::size_t count = static_cast<std::size_t>(frames);
    mono.resize(count);
    if (channels == 1)
        mixFrames(interleaved.data(), count, 1, mono.data());
    else if (channels == 2)
        mixFrames(interleaved.data(), count, 2, mono.data());
    else
        mixFrames(interleaved.data(), count, channels, mono.data());
}

}  // namespace

bool AudioReader::read(const std::string& path, const SampleSink& sink,
                       const ProgressSink& progress, std::string& error)
{
    nonFinite = 0;
    missing.clear();
    // libsndfile would call a directory a format it does not know.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        error = path + ": is a directory";
        return false;
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = path + ": cannot read audio file (" + sf_strerror(nullptr) + ")";
        return false;
    }
    missing = shortfallOf(file.get());
    if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
        error = path + ": the file holds no audio";
        return false;
    }

    std::unique_ptr<SRC_STATE, ResamplerCloser> resampler;
    const double ratio = static_cast<double>(outputRate) / info.samplerate;
    const bool resample = info.samplerate != static_cast<int>(outputRate);
    if (resample) {
        int srcError = 0;
        resampler.reset(src_new(SRC_SINC_MEDIUM_QUALITY, 1, &srcError));
        if (!resampler) {
            error = std::string("cannot start the resampler (") + src_strerror(srcError) + ")";
            return false;
        }
    }

    // Integer samples always read as finite floats: only other encodings need the check.
    const bool integerSamples = holdsIntegers(info.format);
    std::vector<float> interleaved(static_cast<std::size_t>(chunkFrames * info.channels));
    std::vector<float> mono;
    std::vector<float> resampled(static_cast<std::size_t>(chunkFrames * ratio) + 1024);
    sf_count_t framesRead = 0;
    bool endOfInput = false;
    while (!endOfInput) {
        const sf_count_t got = sf_readf_float(file.get(), interleaved.data(), chunkFrames);
        if (got < 0 || sf_error(file.get()) != SF_ERR_NO_ERROR) {
            error = path + ": read error (" + sf_strerror(file.get()) + ")";
            return false;
        }
        framesRead += got;
        endOfInput = got < chunkFrames;
        if (!integerSamples)
            nonFinite += zeroNonFinite(interleaved.data(), static_cast<std::size_t>(got * info.channels));
        mixToMono(interleaved, got, info.channels, mono);

        if (!resample) {
            sink(mono.data(), mono.size());
        } else {
            SRC_DATA data{};
            data.data_in = mono.data();
            data.input_frames = static_cast<long>(mono.size());
            data.src_ratio = ratio;
            data.end_of_input = endOfInput ? 1 : 0;
            // Drain: at the end of input the resampler may need several
            // calls to flush its filter.
            for (;;) {
                data.data_out = resampled.data();
                data.output_frames = static_cast<long>(resampled.size());
                const int srcError = src_process(resampler.get(), &data);
                if (srcError != 0) {
                    error = path + ": resampling failed (" + src_strerror(srcError) + ")";
                    return false;
                }
                // Finite input near the float limit can still overflow in the filter.
                const std::size_t generated = static_cast<std::size_t>(data.output_frames_gen);
                nonFinite += zeroNonFinite(resampled.data(), generated);
                sink(resampled.data(), generated);
                data.data_in += data.input_frames_used;
                data.input_frames -= data.input_frames_used;
                const bool inputDone = data.input_frames == 0;
                if (inputDone && (!endOfInput || data.output_frames_gen == 0))
                    break;
            }
        }
        if (progress)
            progress(static_cast<double>(framesRead) / static_cast<double>(info.frames));
    }
    if (framesRead == 0) {
        error = path + ": the file holds no audio";
        return false;
    }
    return true;
}

}  // namespace analyzer
