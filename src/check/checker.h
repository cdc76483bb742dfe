#pragma once
// braxchk's check of its captures, step by step: the captures and the
// manifest opened, the output begun, each capture read once into the report
// and a ledger (a second time when its blocks came out of order), the
// status decided, the rebuilt file written and put in place.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/audio_input.h"
#include "check/build_features.h"
#include "check/capture_read.h"
#include "check/damaged_copies.h"
#include "check/ledger.h"
#include "check/manifest.h"
#include "check/rebuilt.h"
#include "check/report.h"
#include "check/status_line.h"
#include "exit_status.h"
#include "frame/frame_scanner.h"
#include "platform/platform.h"

namespace braxel::check {

// The status of a check that found `summary`, `disagreements` of its good
// frames refuted by the manifest, and a --length that the frames allow
// (`length_fits`) or refute.  No good frame anywhere outweighs everything;
// a conflict outweighs what is missing; a complete file whose chance of
// holding a wrong block is above 1 in 1,000 is unconfirmed.
CheckStatus check_status(const Summary& summary, std::uint64_t disagreements, bool length_fits);

// Whether the file the frames show in `summary` can be `length` bytes long.
bool length_fits(const Summary& summary, std::uint64_t length);

// Whether a check ending on `status` writes the rebuilt file: only one that
// found the file's blocks and no two answers for any of them (an
// unconfirmed file is written: most likely it is right, and another pass
// can confirm it).
constexpr bool keeps_output(CheckStatus status) {
  return status == CHECK_COMPLETE || status == CHECK_INCOMPLETE || status == CHECK_UNCONFIRMED;
}

// What a check is asked to do (the options of its command line).
struct CheckOptions {
  std::vector<std::string> captures;
  std::string output;
  bool have_output = false;
  std::uint64_t length = 0;
  bool have_length = false;
  std::string manifest;
  bool have_manifest = false;
  ScanOptions scan;
  bool audio = false;  // the captures are recordings (audio_input.h)
  bool soft = false;   // the captures hold soft decisions, in `soft_form`
  LineForm soft_form = LineForm::soft_f32;
  bool quiet = false;  // the text report without a line for each frame and block
  bool map = false;    // the block map before the summary
  std::uint16_t channel = 0;  // the recordings' channel read, 0 the first
};

// The help lines of the options a build may leave out (build_features.h).
#if BRAXCHK_SOFT
#define BRAXCHK_SOFT_HELP \
  "  --soft f32|s8        captures hold soft decisions, a float or a signed byte\n" \
  "                       a line bit (positive means 1)\n"
#else
#define BRAXCHK_SOFT_HELP ""
#endif
#if BRAXCHK_VIEWS
#define BRAXCHK_VIEWS_HELP \
  "  --quiet              the summary only, without a line for each frame\n" \
  "  --map                a map of the blocks, a character each: # good,\n" \
  "                       + rebuilt, ? unconfirmed, . missing\n"
#else
#define BRAXCHK_VIEWS_HELP ""
#endif

// The message of a run whose memory ran out outside a merge.
inline constexpr const char* MSG_NO_MEMORY = "not enough memory";

// One run of the check, reporting to `console` (as JSON Lines with `json`),
// its inputs opened from `files`.
class Checker final : private PlacedSink, private UnconfirmedSink {
 public:
  Checker(platform::Console& console, const CheckOptions& options, bool json,
          const InputFiles& files = PLATFORM_FILES)
      : console_(console), o_(options), files_(files), captures_(files, CaptureForm{options.audio, options.soft, options.soft_form, options.channel}), report_(console, json) {}
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // The whole check; gives the run's exit status, its last words said.
  int run();

  // For a run that must end at once, its memory gone: what to say, and
  // whether the report's last line is whole (otherwise it is ended first).
  const char* out_of_memory_text() const;
  bool report_whole_lines() const { return report_.sent_whole_lines(); }

 private:
  // Ends the run on `text` and the file `name` it is about (none if null).
  int fail(const char* text, const std::string* name, int status);
  int fail(const char* text, const std::string& name, int status) { return fail(text, &name, status); }
  int open_files();
  int open_output(const platform::InputFile* input);
  std::int64_t block_limit() const;
  std::int64_t block_count(std::int64_t seen) const;
  void start_merge();
  int read_captures();
  int read_capture(std::size_t capture);
  int unreadable(std::size_t capture);
  int reread_into_merge();
  int write_merged(const GrowingList<CopyRecord>& chosen);
  int combine_damaged(const GrowingList<CopyRecord>& damaged, Summary& summary, GrowingList<CopyRecord>& chosen);
  // The blocks `copies` (in block order) combine into, to `out`: a
  // RebuiltSink, or a GrowingList they are appended to.
  template <class List, class Out>
  int combine(const List& copies, Out& out);
  int weigh_places(const Weighing& weighing, Summary& summary, GrowingList<CopyRecord>& chosen);
#if BRAXCHK_COMBINE
  template <class List>
  void name_copies_combined(const List& copies);
  void take_decided(const RebuiltBlock& r, std::size_t at, Summary& summary, GrowingList<CopyRecord>& chosen);
#endif
  bool crc_field_alone_hit(const PlacedFrame& frame) const;
  void take(const PlacedFrame& frame, const PlacedFrame& p, bool mend, Chance rate);
  int put_output_in_place(CheckStatus check);
  void mark(std::vector<std::int64_t>& list, std::int64_t block) {
    if (REPORT_VIEWS && o_.map) list.push_back(block);
  }
  void report_whole_check(const Summary& summary);
  void count(const PlacedFrame& frame);
  void show_status();

  // Each placed frame of the capture being read: to the report (unless it is
  // being read again) and to the ledger.
  void placed(const PlacedFrame& frame) override;
  // A good block a merge found unconfirmed: to the report.
  void unconfirmed(std::int64_t block, unsigned copies, Chance chance) override;

  static const InputFiles PLATFORM_FILES;

  platform::Console& console_;
  const CheckOptions& o_;
  const InputFiles& files_;
  CaptureFiles captures_;  // files_ as the captures are read: recordings with --audio
  Report report_;
  // The captures that cannot be opened again (pipes), kept open from the
  // start; the others are opened when they are read.
  std::vector<std::unique_ptr<platform::InputFile>> inputs_;
  ManifestCrcs crcs_;
  std::unique_ptr<platform::OutputFile> output_;
  std::unique_ptr<Rebuilt> rebuilt_;
  std::unique_ptr<IoBuffer> buf_;

  // One capture streams into `stream_` while its blocks come in order;
  // several, or one out of order, go to `merge_`.
  std::unique_ptr<StreamLedger> stream_;
  std::unique_ptr<MergeLedger> merge_;
  std::uint16_t capture_ = 0;  // the capture being read
  bool merging_ = false;       // a merge ledger was started
  // What a merge running out of memory now says did not fit: the records
  // of the frames, the damaged copies combined (combine_text_, made
  // before they are read), the copies chosen.
  const char* merge_text_ = nullptr;
#if BRAXCHK_COMBINE
  char combine_text_[200] = {};
#endif
  bool out_of_order_ = false;
  bool write_failed_ = false;
  bool first_readable_again_ = true;
  bool rereading_ = false;     // the capture is read a second time: its frames are reported already
  std::uint64_t disagreements_ = 0;
  std::int64_t crc_field_mended_ = 0;
  // The fill around the last frames of the capture being read, and what a
  // capture streamed found of its good blocks' chances of being wrong (a
  // merge's ledger finds them itself).
  FillWindow fill_;
  BlockChances streamed_chances_;
  ScannedFrame mended_;  // the frame a mended PlacedFrame refers to
  // The blocks rebuilt and decided, kept until the file is written (in the
  // record store: a scratch file where they are many), each where a chosen
  // copy's ordinal says.
#if BRAXCHK_COMBINE
  GrowingList<BlockBytes> rebuilt_data_;
#endif
  // The blocks rebuilt and unconfirmed, for the block map (kept only for one).
  BlockMarks marks_;
  // Each capture's scan: the options', its line coding fixed once found.
  std::vector<ScanOptions> scans_;
  // Each capture that is a recording while it is open (its clock, its
  // signal), else null.
  std::vector<const Recording*> recordings_;
  // The captures that are pipes or devices (a live recording, standard
  // input): their report lines go out as each frame is found.
  std::vector<std::uint8_t> live_;
  bool flush_each_frame_ = false;  // for the capture being read
  // The status line on a terminal while the captures are read, and what it
  // counts: the frames reported, and which blocks have come good.
  StatusLine status_{false};
  FrameCounts counts_;
  std::vector<std::uint8_t> good_blocks_;
  std::uint64_t good_block_count_ = 0;
  std::int64_t last_block_ = -1;  // combined from damaged copies, for the output
};

}  // namespace braxel::check
