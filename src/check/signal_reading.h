#pragma once
// What a recording shows of the signal that reached the sound card, for the
// status line braxchk keeps while it reads one: how loud, how far off the
// middle, how much of the recording has gone by.  Figures of full scale
// (1 is the largest sample the format holds).

namespace braxel::check {

struct SignalReading {
  // False until the recording's first samples are read.
  bool known = false;
  // The recording's length read so far, in seconds.
  double seconds = 0;
  // Over the last stretch read (about a sixth of a second): the RMS level
  // in dB of full scale, the largest sample, and the mean (DC, which an FM
  // receiver shows for a frequency offset between the two radios).
  double level_dbfs = 0;
  double peak = 0;
  double dc = 0;
  // Once the demodulator has locked on a signal, what its eye shows: Eb/N0
  // in dB, and the sender's clock against the nominal, in ppm.
  bool eye = false;
  double ebn0_db = 0;
  double clock_ppm = 0;
};

}  // namespace braxel::check
