#pragma once
// The receiving half of the sound-card modem: audio from an FM
// discriminator in, line bits out, still scrambled.  In fixed memory, one
// pass, any chunk sizes.
//
//   filter:   a windowed-sinc low-pass (FILTER_CUTOFF of the bit rate, over
//             4 bits) that keeps the data's band and drops the
//             discriminator's noise above it;
//   clock:    a Gardner timing loop at two points a bit, cubic interpolation
//             between the samples, a proportional-integral loop filter whose
//             integral follows the sender's clock within MAX_CLOCK_ERROR;
//   baseline: what the bit centres stand on besides the data, fitted from
//             the decisions by recursive least squares: DC (a frequency
//             offset, the sound card's own), mains hum at 50 or 60 Hz and
//             its harmonics, and the droop a high-pass in the radio or the
//             sound card puts on runs of equal bits (the decisions through
//             a bank of low-passes that spans such couplings), and what a
//             narrow low-pass spreads of the neighbours into a bit (each
//             bit is decided when the next is in); the signal's amplitude
//             is fitted with them;
//   lock:     scrambled data is balanced and, on a signal, its centres sit
//             near +-1 amplitude: a loop stuck off the eye is restarted from
//             the samples' own mean and spread, and the loop's gains are
//             chosen by whether it holds a signal, not by time;
//   bits:     the sign of each bit centre against the baseline, with its
//             reliability: the distance in amplitudes, clipped at 1, so that
//             an FM click counts no more than a clean bit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace braxel::audio {

// How far the sender's bit clock may stand from 9600 bits/s as the
// receiver's sample clock measures it, either way.
inline constexpr double MAX_CLOCK_ERROR = 0.03;
inline constexpr double FILTER_CUTOFF = 0.6;

struct DemodBit {
  std::uint8_t value;  // 1 for a level above the baseline
  float soft;          // signed reliability, within +-1 (1 on a clean line)
  double sample;       // where in the recording (input samples from 0) it was taken
};

// How the loop is set: wide while it looks for a signal, narrowing once it
// holds one, and wide again when the signal goes.
enum class LoopStage : std::uint8_t { acquire, settle, track };

// What the radio and the sound card did, over the bits decided while the
// loop held a signal (all zero until it has).
struct DemodStats {
  std::uint64_t bits = 0;         // decided in all
  std::uint64_t locked_bits = 0;  // of them, on a signal
  double level_dbfs = 0;          // a bit centre's distance from the baseline, dB of full scale
  double dc = 0;                  // the baseline's mean, of full scale
  double clock_ppm = 0;           // the sender's bit clock against 9600/s, by the recording's
  double ebn0_db = 0;             // Eb/N0 the eye shows: amplitude^2 over twice the noise's power
  std::uint32_t restarts = 0;     // times the loop was found off the eye and started again
};

class Demodulator {
 public:
  explicit Demodulator(double rate);

  // Takes `n` samples; every bit decided is appended to `out` (at most
  // n / 4 + 1 of them).
  void feed(const float* samples, std::size_t n, std::vector<DemodBit>& out);

  // The receiver's estimate of samples a bit, as the loop has it now.
  double samples_per_bit() const { return period_; }
  LoopStage stage() const { return stage_; }
  DemodStats stats() const;

  // Terms of the baseline fit: a constant, a cosine and sine for each hum
  // frequency, the droop bank, the two decisions before and the one after;
  // then the amplitude.
  static constexpr std::size_t HUMS = 6;
  static constexpr std::size_t DROOPS = 6;
  static constexpr std::size_t TERMS = 1 + 2 * HUMS + DROOPS + 3 + 1;

 private:
  float interpolate(double t) const;
  void strobe(double t, std::vector<DemodBit>& out);
  void decide(double next, std::vector<DemodBit>& out);
  void update_stage();
  double baseline(const double* x) const;
  void fit(const double* x, double v, double memory);
  void restart(bool keep_clock);
  void set_stage(LoopStage s);

  // The filter, over a history kept twice so that it reads without wrapping.
  std::vector<float> taps_;
  std::vector<float> history_;
  std::size_t pos_ = 0;
  double delay_;  // the filter's delay in samples
  double rate_;

  // Filtered samples: the last RING, the newest numbered count_ - 1.
  static constexpr std::size_t RING = 8;
  float filtered_[RING] = {};
  std::uint64_t count_ = 0;

  // Timing: the next point to take (a bit centre or the midpoint before
  // one), in filtered samples.
  double nominal_;
  double period_;
  double next_;
  bool next_is_centre_ = false;
  float mid_ = 0.0f;
  double last_ = 0.0;  // the last centre's first decision, +-1
  std::uint64_t at_limit_ = 0;  // bits in a row with the clock at MAX_CLOCK_ERROR
  bool have_last_ = false;

  // The centre waiting for the next one: its value, place and terms; the
  // last two decisions taken.
  bool pending_ = false;
  double pending_v_ = 0.0;
  double pending_t_ = 0.0;
  double pending_x_[TERMS] = {};
  double decided_ = 0.0;
  double before_ = 0.0;

  // The baseline fit: the terms' weights, the inverse correlation matrix of
  // recursive least squares.
  double w_[TERMS] = {};
  double p_[TERMS][TERMS] = {};
  double droop_[DROOPS] = {};  // the bank's states
  double droop_gain_[DROOPS] = {};
  double hum_step_[HUMS] = {};  // radians a sample

  // The samples' own mean and power at the bit centres, over some hundreds
  // of bits, to start the fit from.
  double mean_ = 0.0;
  double power_ = 0.0;

  // The lock: the decisions' running mean, and the running mean of the
  // centres' squared distance from where the fit puts them, in amplitudes.
  double balance_ = 0.0;
  double noise_ = 1.0;
  LoopStage stage_ = LoopStage::acquire;
  std::uint64_t bits_ = 0;
  std::uint64_t stage_bits_ = 0;    // bits in the present stage
  std::uint64_t since_start_ = 0;   // bits since the fit was last started
  std::uint64_t good_run_ = 0;      // bits in a row that looked locked
  std::uint64_t bad_run_ = 0;       // and that looked lost

  // Sums over locked bits, for stats().
  std::uint64_t locked_ = 0;
  double sum_amplitude_ = 0.0;
  double sum_amplitude2_ = 0.0;
  double sum_noise_ = 0.0;
  double sum_dc_ = 0.0;
  double sum_rate_ = 0.0;
  std::uint32_t restarts_ = 0;
};

}  // namespace braxel::audio
