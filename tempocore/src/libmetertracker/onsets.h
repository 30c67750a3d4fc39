// Front end of the meter tracker: audio -> ERB band envelopes -> band accents.
#ifndef METERTRACKER_ONSETS_H
#define METERTRACKER_ONSETS_H

// Rate-dependent constants of the front end.
struct OnsetsRateSetup {
  double srate;           // Hz
  unsigned frameLength;   // FFT frame, audio samples; the hop is half of it
  unsigned bands;         // ERB bands
  double lowpassCutoff;   // stored envelope low-pass design, relative to Nyquist
};

// The setup whose rate lies within 0.01 Hz of `srate`, or null when the rate is
// not supported.
const OnsetsRateSetup* onsetsRateSetup(double srate);

#endif
