// Reads an audio file with libsndfile, mixes it to mono by the mean of its
// channels and resamples it to the analysis rate with libsamplerate, in
// chunks, so that long files need little memory.
#ifndef KORVALA_ANALYZER_AUDIO_READER_H
#define KORVALA_ANALYZER_AUDIO_READER_H

#include <cstddef>
#include <functional>
#include <string>

namespace analyzer {

class AudioReader {
public:
    using SampleSink = std::function<void(const float* samples, std::size_t count)>;
    using ProgressSink = std::function<void(double fraction)>;

    explicit AudioReader(unsigned outputRate) : outputRate(outputRate) {}

    // Reads the whole file, handing mono samples at the output rate to sink.
    // Returns false with a one-line reason in error when the file cannot be
    // read or holds no audio.
    bool read(const std::string& path, const SampleSink& sink, const ProgressSink& progress,
              std::string& error);

    // Samples of the last read that were not a number or infinite. They are
    // handed on as 0: one of them would otherwise spread through the
    // resampler and every estimate after it.
    std::size_t nonFiniteSamples() const { return nonFinite; }

    // Empty, or what the last file lacked: it held less audio than its header
    // announced (a copy or download that stopped early). What it held is read.
    const std::string& shortfall() const { return missing; }

private:
    unsigned outputRate;
    std::size_t nonFinite = 0;
    std::string missing;
};

}  // namespace analyzer

#endif
