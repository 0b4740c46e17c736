/*
 * Tests for a C guard that decides when a lamp's PWM channels may be lit. The fixture owns one
 * configuration, one guard and a millisecond clock that starts just before the counter wraps. Its
 * helpers keep the order the guard requires: lg_init, then a poll with good inputs, then lg_arm,
 * then lg_issue_ticket, and finally lg_accept_ai with an answer built from that ticket. Most tests
 * check the outcome by reading guard fields directly or by comparing the whole guard byte for
 * byte.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <initializer_list>

#include "lamp_control/lamp_guard.h"
#include "tools/models/lamp_guard_config.h"

namespace {

constexpr uint64_t kSession = 0x5E5510Au;
constexpr uint32_t kCalibration = 7;
// Every fixture starts just before the millisecond counter wraps, so each
// lifetime, gap and run below crosses the wrap.
constexpr uint32_t kStart = 0xFFFFFFFDu;
// kNoHand differs from kGood only in the fifth field, which the tests treat as the infrared hand
// input; the first four are the interlocks named in AnyInterlockFalseFaultsEvenWhenIdle.
constexpr lg_inputs kGood{true, true, true, true, true};
constexpr lg_inputs kNoHand{true, true, true, true, false};

// Table tests call SetUp() again for each row; it resets cfg and now but not g, which relies on
// lg_init wiping the guard.
class LampGuard : public ::testing::Test {
 protected:
  lg_config cfg{};
  lg_guard g{};
  uint32_t now = kStart;

  void SetUp() override {
    now = kStart;
    // Two channels at 1000 mW, 100 mW fixed, 1100 mW budget: {255, 0} is
    // exactly on budget.
    cfg = valid_lg_config(2, 1000, kCalibration);
    // A 5 ms poll gap under a 50 ms ticket lifetime keeps the gap-not-above-lifetime rule that
    // lg_init enforces. The 100000 ms run limit sits above the 90000 ms AI limit and below the
    // 120000 ms manual limit, so both can be tested here.
    cfg.max_run_ms = 100000;
    cfg.ticket_lifetime_ms = 50;
    cfg.max_poll_gap_ms = 5;
    cfg.input_budget_mw = 1100;
  }

  // The poll right after lg_init is needed because lg_arm refuses until inputs have been seen
  // (ArmNeedsPolledInterlocks).
  void init() {
    ASSERT_TRUE(lg_init(&g, &cfg, kSession, now));
    lg_poll(&g, now, kGood);
  }

  // An ASSERT inside a void helper only returns from the helper, so the calling test keeps running
  // after a failure here; the default 10000 ms is under every run limit.
  void start(lg_mode mode, uint32_t duration = 10000) {
    init();
    ASSERT_TRUE(lg_arm(&g, mode, duration, now));
  }

  // Moves time on by `ms`, polling as often as the guard demands.
  void run_for(uint32_t ms, lg_inputs in = kGood) {
    while (ms != 0u) {
      // Steps never exceed max_poll_gap_ms, so the guard never sees a late poll, and the last poll
      // lands exactly ms after the start; for example, 12 ms with a 5 ms gap polls at +5, +10 and
      // +12.
      const uint32_t step = ms < cfg.max_poll_gap_ms ? ms : cfg.max_poll_gap_ms;
      now += step;
      ms -= step;
      lg_poll(&g, now, in);
    }
  }

  lg_frame ticket() {
    lg_frame t{};
    // EXPECT, not ASSERT, because the helper returns a value; on refusal the caller gets an
    // all-zero frame.
    EXPECT_TRUE(lg_issue_ticket(&g, now, &t));
    return t;
  }

  // A result that answers `t` with the oldest source frame it allows.
  static lg_frame answer(const lg_frame& t, std::initializer_list<uint8_t> levels, bool hand = true) {
    lg_frame f{};
    f.session_id = t.session_id;
    f.ticket_id = t.ticket_id;
    f.source_frame_seq = t.min_source_frame_seq;
    // One below the source frame, so the baseline-below-source rule holds. For ticket 1, with
    // minimum 1, the baseline is 0.
    f.capture_baseline_seq = t.min_source_frame_seq - 1u;
    f.hand_present = hand;
    f.calibration_id = t.calibration_id;
    f.channels = t.channels;
    // Channels that are not listed stay at level zero.
    size_t i = 0;
    for (uint8_t level : levels) {
      f.pwm[i++] = level;
    }
    return f;
  }

  bool accept(const lg_frame& f) { return lg_accept_ai(&g, &f, now); }

  bool set_manual(std::initializer_list<uint8_t> levels) {
    uint8_t pwm[LG_MAX_CHANNELS] = {};
    size_t i = 0;
    for (uint8_t level : levels) {
      pwm[i++] = level;
    }
    // The count passed is the number of listed levels, so listing one or three levels tests a
    // count mismatch against the two configured channels.
    return lg_set_manual(&g, pwm, static_cast<uint16_t>(levels.size()), now);
  }

  void expect_output(std::initializer_list<uint8_t> levels) {
    uint8_t want[LG_MAX_CHANNELS] = {};
    size_t i = 0;
    bool lit = false;
    for (uint8_t level : levels) {
      lit = lit || level != 0u;
      want[i++] = level;
    }
    // Compares the first LG_MAX_CHANNELS bytes of the output, so channels past those listed must
    // be zero too.
    EXPECT_EQ(memcmp(g.pwm, want, sizeof want), 0);
    // The output enable is expected to be on exactly when at least one listed level is non-zero.
    EXPECT_EQ(g.output_enable, lit);
  }

  void expect_dark() {
    expect_output({});
    // Dark here also means no AI frame is active, which is stricter than expect_output({}), since
    // an all-dark AI frame stays active.
    EXPECT_FALSE(g.frame_active);
  }
};

// ---------------------------------------------------------------- lg_init

struct InitRow {
  const char* name;
  // Edits the copied configuration or the session id for one row; the row name gives the single
  // limit it moves.
  void (*edit)(lg_config&, uint64_t&);
  bool accepted;
};

const InitRow kInitRows[] = {
    {"base", [](lg_config&, uint64_t&) {}, true},
    {"session 0", [](lg_config&, uint64_t& s) { s = 0; }, false},
    {"channels 0", [](lg_config& c, uint64_t&) { c.channels = 0; }, false},
    {"channels 123", [](lg_config& c, uint64_t&) { c.channels = 123; }, false},
    {"channels 122",
     [](lg_config& c, uint64_t&) {
       // A zero power on a used channel is refused, so the 122-channel row must give every entry a
       // non-zero power.
       c.channels = 122;
       for (auto& mw : c.channel_input_mw) mw = 1;
     },
     true},
    {"calibration 0", [](lg_config& c, uint64_t&) { c.calibration_id = 0; }, false},
    {"run 0", [](lg_config& c, uint64_t&) { c.max_run_ms = 0; }, false},
    {"run 2^31-1", [](lg_config& c, uint64_t&) { c.max_run_ms = 2147483647u; }, false},
    {"run 2^31-2", [](lg_config& c, uint64_t&) { c.max_run_ms = 2147483646u; }, true},
    {"lifetime 0", [](lg_config& c, uint64_t&) { c.ticket_lifetime_ms = 0; }, false},
    {"lifetime 2^31-1", [](lg_config& c, uint64_t&) { c.ticket_lifetime_ms = 2147483647u; }, false},
    {"lifetime and gap 2^31-2", [](lg_config& c, uint64_t&) { c.ticket_lifetime_ms = c.max_poll_gap_ms = 2147483646u; },
     true},
    {"gap 0", [](lg_config& c, uint64_t&) { c.max_poll_gap_ms = 0; }, false},
    {"gap and lifetime 2^31-1", [](lg_config& c, uint64_t&) { c.ticket_lifetime_ms = c.max_poll_gap_ms = 2147483647u; },
     false},
    {"gap 6 above lifetime 5",
     [](lg_config& c, uint64_t&) {
       c.max_poll_gap_ms = 6;
       c.ticket_lifetime_ms = 5;
     },
     false},
    {"gap equal to lifetime", [](lg_config& c, uint64_t&) { c.max_poll_gap_ms = c.ticket_lifetime_ms = 5; }, true},
    {"fixed equal to budget", [](lg_config& c, uint64_t&) { c.fixed_input_mw = c.input_budget_mw; }, false},
    {"fixed just below budget", [](lg_config& c, uint64_t&) { c.fixed_input_mw = c.input_budget_mw - 1u; }, true},
    {"channel power 0", [](lg_config& c, uint64_t&) { c.channel_input_mw[1] = 0; }, false},
    {"unused channel power 0", [](lg_config& c, uint64_t&) { c.channel_input_mw[2] = 0; }, true},
};

// Each row begins from a lit AI run so that the memcmp proves lg_init clears everything, on
// success and on refusal alike. A refused init leaves only mode LG_FAULT, so configured is false
// afterwards.
TEST_F(LampGuard, InitValidatesEveryLimitAndResetsFirst) {
  for (const InitRow& row : kInitRows) {
    SCOPED_TRACE(row.name);
    SetUp();
    start(LG_AI);  // a run in progress, lit
    (void)accept(answer(ticket(), {1, 2}));
    lg_config c = cfg;
    uint64_t session = kSession;
    row.edit(c, session);
    // Three milliseconds later, still within the 5 ms gap, so last_poll_ms shows that an accepted
    // init stamps the new time.
    now += 3;
    ASSERT_EQ(lg_init(&g, &c, session, now), row.accepted);

    lg_guard want;
    // memset, rather than value-initialisation, zeroes the padding too, so the whole-struct memcmp
    // is meaningful.
    memset(&want, 0, sizeof want);
    if (row.accepted) {
      want.cfg = c;
      want.mode = LG_OFF;
      want.configured = true;
      want.session_id = session;
      want.last_poll_ms = now;
    } else {
      want.mode = LG_FAULT;
    }
    EXPECT_EQ(memcmp(&g, &want, sizeof want), 0);
  }
}

TEST_F(LampGuard, InitRefusesNullsAndAcceptsItsOwnConfiguration) {
  EXPECT_FALSE(lg_init(nullptr, &cfg, kSession, now));
  start(LG_MANUAL);
  // A null configuration faults the guard and clears configured, even while a manual run is in
  // progress.
  EXPECT_FALSE(lg_init(&g, nullptr, kSession, now));
  EXPECT_EQ(g.mode, LG_FAULT);
  EXPECT_FALSE(g.configured);

  init();
  ASSERT_TRUE(lg_arm(&g, LG_AI, 1000, now));
  // The source is the guard's own cfg, the same memory that lg_init resets, and the stored
  // configuration must still equal the fixture's cfg afterwards.
  ASSERT_TRUE(lg_init(&g, &g.cfg, kSession + 1u, now));
  EXPECT_EQ(memcmp(&g.cfg, &cfg, sizeof cfg), 0);
  EXPECT_EQ(g.session_id, kSession + 1u);
  EXPECT_FALSE(g.armed);
  EXPECT_EQ(g.mode, LG_OFF);
}

// ---------------------------------------------------------------- polls

TEST_F(LampGuard, PollGapFaultsOnlyAboveTheLimit) {
  init();
  // kStart plus 5 is 2, so the 5 ms gap is measured across the wrap and is allowed while the guard
  // is idle.
  now += 5;  // across the wrap
  lg_poll(&g, now, kGood);
  EXPECT_EQ(g.mode, LG_OFF);
  ASSERT_TRUE(lg_arm(&g, LG_AI, 1000, now));
  // 6 ms is one above max_poll_gap_ms, and that gap faults the guard and ends the run.
  now += 6;
  lg_poll(&g, now, kGood);
  EXPECT_EQ(g.mode, LG_FAULT);
  EXPECT_FALSE(g.armed);
  EXPECT_EQ(g.last_poll_ms, now);  // stored after the fault
  now += 1;
  lg_poll(&g, now, kGood);
  EXPECT_EQ(g.mode, LG_FAULT);  // latched
  EXPECT_FALSE(lg_arm(&g, LG_AI, 1000, now));
}

TEST_F(LampGuard, LateOperationFaultsWithoutPoll) {
  start(LG_AI);
  // The operation checks the gap since the last poll on its own, so a ticket request 6 ms late
  // faults the guard without any poll.
  now += 6;
  lg_frame t{};
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));
  EXPECT_EQ(g.mode, LG_FAULT);
}

TEST_F(LampGuard, AnyInterlockFalseFaultsEvenWhenIdle) {
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    SetUp();
    init();
    lg_inputs in = kGood;
    // Each pass clears exactly one of the four interlocks.
    bool* flags[] = {&in.temperature_ok, &in.supply_ok, &in.led_driver_ok, &in.hardware_interlock_ok};
    *flags[which] = false;
    lg_poll(&g, now, in);
    EXPECT_EQ(g.mode, LG_FAULT);
    // Neither lg_stop nor a later good poll leaves the fault; only a fresh lg_init (through
    // init()) does.
    lg_stop(&g);
    EXPECT_EQ(g.mode, LG_FAULT);
    lg_poll(&g, now, kGood);
    EXPECT_FALSE(lg_arm(&g, LG_AI, 1000, now));
    init();  // only a new configuration leaves the fault
    EXPECT_TRUE(lg_arm(&g, LG_AI, 1000, now));
  }
}

TEST_F(LampGuard, LostInfraredHandDarkensButKeepsTheRun) {
  start(LG_AI);
  const lg_frame t = ticket();
  ASSERT_TRUE(accept(answer(t, {10, 20})));
  (void)ticket();
  // The no-hand poll clears the frame, the pending ticket and the vision status, but the AI run
  // stays armed.
  run_for(1, kNoHand);
  expect_dark();
  EXPECT_FALSE(g.pending_ticket);
  EXPECT_FALSE(g.hand_present);
  EXPECT_FALSE(g.vision_status_seen);
  EXPECT_TRUE(g.armed);
  EXPECT_EQ(g.mode, LG_AI);
  lg_frame none{};
  // New tickets are refused until a poll sees the hand again.
  EXPECT_FALSE(lg_issue_ticket(&g, now, &none));
  run_for(1);
  EXPECT_TRUE(lg_issue_ticket(&g, now, &none));
}

// ---------------------------------------------------------------- runs

struct ArmRow {
  const char* name;
  lg_mode mode;
  uint32_t duration;
  bool accepted;
};

// With max_run_ms at 100000, AI runs stop at 90000 ms, while manual runs go up to max_run_ms
// itself.
const ArmRow kArmRows[] = {
    {"AI at its limit", LG_AI, 90000, true},
    {"AI above its limit", LG_AI, 90001, false},
    {"manual at max_run_ms", LG_MANUAL, 100000, true},
    {"manual above max_run_ms", LG_MANUAL, 100001, false},
    {"duration 0", LG_AI, 0, false},
    {"mode off", LG_OFF, 1000, false},
    {"mode fault", LG_FAULT, 1000, false},
    {"mode out of range", static_cast<lg_mode>(9), 1000, false},
};

TEST_F(LampGuard, ArmBoundsModeAndDuration) {
  for (const ArmRow& row : kArmRows) {
    SCOPED_TRACE(row.name);
    SetUp();
    init();
    // The hand input is off at arm time, so these rows test only mode and duration.
    lg_poll(&g, now, kNoHand);  // the infrared hand is not needed to arm
    ASSERT_EQ(lg_arm(&g, row.mode, row.duration, now), row.accepted);
    EXPECT_EQ(g.armed, row.accepted);
    EXPECT_EQ(g.mode, row.accepted ? row.mode : LG_OFF);
    EXPECT_EQ(lg_remaining_ms(&g, now), row.accepted ? row.duration : 0u);
  }
}

TEST_F(LampGuard, ManualLimitAppliesBelowBoardLimit) {
  // With the board limit at 2^31-2, the 120000 ms manual limit is the one that applies.
  cfg.max_run_ms = 2147483646u;
  init();
  EXPECT_FALSE(lg_arm(&g, LG_MANUAL, 120001, now));
  EXPECT_TRUE(lg_arm(&g, LG_MANUAL, 120000, now));
  EXPECT_FALSE(lg_arm(&g, LG_AI, 1000, now));  // already armed
}

TEST_F(LampGuard, ArmNeedsPolledInterlocks) {
  ASSERT_TRUE(lg_init(&g, &cfg, kSession, now));
  EXPECT_FALSE(lg_arm(&g, LG_AI, 1000, now));  // no inputs seen yet
  EXPECT_EQ(g.mode, LG_OFF);
}

// The 45000 ms run starts at kStart, so its end falls after the counter wraps.
TEST_F(LampGuard, RunEndsWhenItsDurationHasElapsed) {
  const uint32_t t0 = now;
  start(LG_AI, 45000);
  EXPECT_EQ(lg_remaining_ms(&g, t0), 45000u);
  run_for(44999);
  EXPECT_EQ(lg_remaining_ms(&g, now), 1u);
  EXPECT_TRUE(g.armed);
  // Asked 1 ms ahead, the guard already reports nothing left, but only a poll at that moment
  // actually ends the run.
  EXPECT_EQ(lg_remaining_ms(&g, now + 1u), 0u);
  EXPECT_TRUE(g.armed);  // lg_remaining_ms does not service the guard
  run_for(1);
  EXPECT_FALSE(g.armed);
  EXPECT_EQ(g.mode, LG_OFF);
  // run_started_ms survives the end of the run, and a new run can be armed straight away.
  EXPECT_EQ(g.run_started_ms, t0);
  EXPECT_TRUE(lg_arm(&g, LG_MANUAL, 1000, now));
}

TEST_F(LampGuard, StopEndsTheRunAndClearsTheOutput) {
  start(LG_AI);
  ASSERT_TRUE(accept(answer(ticket(), {10, 20})));
  lg_stop(&g);
  expect_dark();
  EXPECT_FALSE(g.armed);
  EXPECT_FALSE(g.hand_present);
  EXPECT_EQ(g.mode, LG_OFF);
  EXPECT_EQ(lg_remaining_ms(&g, now), 0u);
}

// ---------------------------------------------------------------- tickets

TEST_F(LampGuard, TicketsAreNumberedAndAskForNewerFrames) {
  start(LG_AI);
  lg_frame t;
  // The 0xA5 fill makes every field the ticket must define, including the zeroed result fields,
  // differ from the expected frame until it is written.
  memset(&t, 0xA5, sizeof t);
  ASSERT_TRUE(lg_issue_ticket(&g, now, &t));
  lg_frame want{};
  want.session_id = kSession;
  want.ticket_id = 1;
  want.min_source_frame_seq = 1;
  want.calibration_id = kCalibration;
  want.channels = 2;
  EXPECT_EQ(memcmp(&t, &want, sizeof t), 0);
  EXPECT_TRUE(g.pending_ticket);
  EXPECT_EQ(g.ticket_issued_ms, now);

  run_for(1);
  // The reissued ticket still asks for frame 1, because nothing has been accepted yet.
  t = ticket();  // replaces the unanswered one
  EXPECT_EQ(t.ticket_id, 2u);
  EXPECT_EQ(t.min_source_frame_seq, 1u);
  lg_frame r = answer(t, {1, 1});
  // An answer may name a newer source frame than the ticket asked for; the next minimum then
  // becomes 17 + 1 = 18.
  r.capture_baseline_seq = 3;
  r.source_frame_seq = 17;
  ASSERT_TRUE(accept(r));
  t = ticket();
  EXPECT_EQ(t.ticket_id, 3u);
  EXPECT_EQ(t.min_source_frame_seq, 18u);
}

TEST_F(LampGuard, TicketRefusedWithoutRunOrHandAndLeftUnwritten) {
  lg_frame t;
  // A refused call must leave every byte of the caller's frame as it was, and must not use up a
  // ticket number.
  memset(&t, 0xA5, sizeof t);
  const lg_frame before = t;
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));  // unconfigured
  init();
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));  // not armed
  ASSERT_TRUE(lg_arm(&g, LG_MANUAL, 1000, now));
  lg_poll(&g, now, kNoHand);
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));
  EXPECT_FALSE(lg_issue_ticket(&g, now, nullptr));
  EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);
  EXPECT_EQ(g.ticket_counter, 0u);
}

TEST_F(LampGuard, ExhaustedNumbersFaultInsteadOfWrapping) {
  start(LG_AI);
  // The next ticket takes id UINT32_MAX; the one after that would wrap to 0, so the guard faults
  // instead.
  g.ticket_counter = UINT32_MAX - 1u;
  (void)ticket();
  lg_frame t{};
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));
  EXPECT_EQ(g.mode, LG_FAULT);

  SetUp();
  start(LG_AI);
  lg_frame r = answer(ticket(), {});
  // After accepting UINT64_MAX, the next minimum would be UINT64_MAX + 1, so issuing the next
  // ticket faults.
  r.source_frame_seq = UINT64_MAX;
  ASSERT_TRUE(accept(r));
  EXPECT_FALSE(lg_issue_ticket(&g, now, &t));
  EXPECT_EQ(g.mode, LG_FAULT);
}

// ---------------------------------------------------------------- results

// One row per test of the result, in the guard's order; each row spoils one
// thing of an otherwise acceptable answer to the pending ticket (ticket 2,
// after ticket 1 was answered with source frame 5).
struct RefusalRow {
  const char* name;
  lg_mode mode;
  void (*spoil)(lg_guard&, lg_frame&);
};

// The acceptable answer is ticket 2, source frame 6, baseline 5, so each spoil below breaks
// exactly the rule its name gives.
const RefusalRow kRefusalRows[] = {
    {"no pending ticket", LG_AI, [](lg_guard& g, lg_frame&) { g.pending_ticket = false; }},
    {"other session", LG_AI, [](lg_guard&, lg_frame& f) { f.session_id ^= 1u; }},
    {"older ticket", LG_AI, [](lg_guard&, lg_frame& f) { f.ticket_id -= 1u; }},
    {"source frame 0", LG_AI, [](lg_guard&, lg_frame& f) { f.source_frame_seq = 0; }},
    {"source frame below the ticket's minimum", LG_AI,
     [](lg_guard&, lg_frame& f) { f.source_frame_seq = f.capture_baseline_seq = 5; }},
    {"baseline not below source", LG_AI, [](lg_guard&, lg_frame& f) { f.capture_baseline_seq = f.source_frame_seq; }},
    {"baseline before the last accepted frame", LG_AI, [](lg_guard&, lg_frame& f) { f.capture_baseline_seq = 4; }},
    // A direct caller's count far past the 122 levels: dark levels, so that
    // reading them by that count would run off the frame.
    {"channel count", LG_AI,
     [](lg_guard&, lg_frame& f) {
       f.channels = 0xFFFF;
       memset(f.pwm, 0, sizeof f.pwm);
     }},
    {"one channel fewer", LG_AI, [](lg_guard&, lg_frame& f) { f.channels = 1; }},
    {"calibration", LG_AI, [](lg_guard&, lg_frame& f) { f.calibration_id += 1u; }},
    {"over budget", LG_AI, [](lg_guard&, lg_frame& f) { f.pwm[0] = 255, f.pwm[1] = 1; }},
    {"level in manual mode", LG_MANUAL, [](lg_guard&, lg_frame& f) { f.pwm[1] = 1; }},
    {"level without a hand", LG_AI,
     [](lg_guard&, lg_frame& f) {
       f.hand_present = false;
       f.pwm[0] = 1;
     }},
};

// After any refusal the output goes dark and the ticket handshake is cleared, but the run, its
// mode and the last accepted source frame 5 stay.
TEST_F(LampGuard, RefusedResultDarkensAndDropsTheHandshakeButKeepsTheRun) {
  for (const RefusalRow& row : kRefusalRows) {
    SCOPED_TRACE(row.name);
    SetUp();
    start(row.mode);
    const bool ai = row.mode == LG_AI;
    lg_frame first = answer(ticket(), {});
    first.capture_baseline_seq = 4;
    first.source_frame_seq = 5;
    // Levels come from the result only in AI mode; in manual mode they come from lg_set_manual
    // after the confirmation.
    if (ai) {
      first.pwm[0] = 10;
      first.pwm[1] = 20;
    }
    ASSERT_TRUE(accept(first));
    if (!ai) {
      ASSERT_TRUE(set_manual({10, 20}));
    }
    expect_output({10, 20});
    run_for(1);
    lg_frame f = answer(ticket(), {});
    // A baseline equal to the last accepted frame, 5, is allowed; only a baseline before it is
    // refused.
    f.capture_baseline_seq = 5;
    f.source_frame_seq = 6;
    if (ai) {
      f.pwm[0] = 30;
      f.pwm[1] = 40;
    }
    {
      // The same result unspoilt would be taken.
      lg_guard copy = g;
      // The check runs on a copy, so it does not change the guard that the spoiled frame is tested
      // against.
      ASSERT_TRUE(lg_accept_ai(&copy, &f, now));
    }
    row.spoil(g, f);
    EXPECT_FALSE(accept(f));
    expect_dark();
    EXPECT_FALSE(g.pending_ticket);
    EXPECT_FALSE(g.hand_present);
    EXPECT_FALSE(g.vision_status_seen);
    EXPECT_TRUE(g.armed);
    EXPECT_EQ(g.mode, row.mode);
    EXPECT_EQ(g.last_source_frame_seq, 5u);
  }
}

TEST_F(LampGuard, AcceptedAiResultSetsTheOutputFrame) {
  start(LG_AI);
  const uint32_t issued = now;
  const lg_frame t = ticket();
  // Answering 3 ms late separates the ticket's issue time from the arrival time.
  run_for(3);
  ASSERT_TRUE(accept(answer(t, {255, 0})));  // exactly on budget
  expect_output({255, 0});
  EXPECT_TRUE(g.frame_active);
  EXPECT_TRUE(g.hand_present);
  EXPECT_TRUE(g.vision_status_seen);
  EXPECT_FALSE(g.pending_ticket);
  // Stamped with the ticket's issue, not the arrival.
  EXPECT_EQ(g.vision_status_ms, issued);
  EXPECT_EQ(g.frame_issued_ms, issued);
  EXPECT_EQ(g.last_source_frame_seq, 1u);
  EXPECT_FALSE(accept(answer(t, {255, 0})));  // answered once only
}

TEST_F(LampGuard, ResultsWithoutLightStillCount) {
  start(LG_AI);
  ASSERT_TRUE(accept(answer(ticket(), {1, 2})));
  // With the hand present and all levels dark, the frame stays active while the output enable goes
  // off.
  ASSERT_TRUE(accept(answer(ticket(), {0, 0})));  // hand, all dark: active but off
  EXPECT_TRUE(g.frame_active);
  expect_output({});
  ASSERT_TRUE(accept(answer(ticket(), {3, 4})));
  // An answer without the hand is still accepted and still sets vision_status_seen, but it darkens
  // the output.
  ASSERT_TRUE(accept(answer(ticket(), {}, false)));  // no hand: dark
  expect_dark();
  EXPECT_FALSE(g.hand_present);
  EXPECT_TRUE(g.vision_status_seen);
}

TEST_F(LampGuard, ManualResultOnlyConfirmsTheHand) {
  start(LG_MANUAL);
  EXPECT_FALSE(set_manual({10, 20}));  // no confirmation yet
  ASSERT_TRUE(accept(answer(ticket(), {})));
  ASSERT_TRUE(set_manual({10, 20}));
  // A later confirming result leaves the manual levels in place and does not make an AI frame
  // active.
  ASSERT_TRUE(accept(answer(ticket(), {})));
  expect_output({10, 20});
  EXPECT_FALSE(g.frame_active);
  ASSERT_TRUE(accept(answer(ticket(), {}, false)));
  expect_dark();
  EXPECT_FALSE(set_manual({10, 20}));
}

// ---------------------------------------------------------------- lifetimes

TEST_F(LampGuard, AcceptedFrameExpiresOneLifetimeAfterItsTicket) {
  start(LG_AI);
  const lg_frame t = ticket();
  // The lifetime counts from the ticket's issue: at 40 + 9 = 49 ms the frame is still lit, and at
  // 50 ms it goes dark.
  run_for(40);  // a late answer
  ASSERT_TRUE(accept(answer(t, {10, 20})));
  run_for(9);
  expect_output({10, 20});
  run_for(1);
  expect_dark();
  EXPECT_FALSE(g.vision_status_seen);
  EXPECT_FALSE(g.hand_present);
  EXPECT_TRUE(g.armed);
}

TEST_F(LampGuard, PendingTicketExpiresAtItsLifetime) {
  start(LG_AI);
  const lg_frame r = answer(ticket(), {1, 1});
  run_for(49);
  lg_guard copy = g;
  // At 49 ms the answer would still be accepted; the copy keeps the real guard's pending ticket
  // untouched.
  EXPECT_TRUE(lg_accept_ai(&copy, &r, now));
  run_for(1);
  EXPECT_FALSE(g.pending_ticket);
  EXPECT_FALSE(accept(r));
}

TEST_F(LampGuard, ManualLevelsLastUntilTheHandConfirmationExpires) {
  start(LG_MANUAL);
  ASSERT_TRUE(accept(answer(ticket(), {})));
  ASSERT_TRUE(set_manual({10, 20}));
  // The confirmation carries its ticket's issue time, so manual levels last 49 ms and go dark at
  // 50.
  run_for(49);
  expect_output({10, 20});
  run_for(1);
  expect_dark();
  EXPECT_FALSE(set_manual({10, 20}));
}

// ---------------------------------------------------------------- budget

// The budget sum in 64 bits: the last two rows give the other answer when
// the sum or the budget wraps at 32 bits.
struct BudgetRow {
  const char* name;
  uint32_t channel_mw[2];
  uint32_t fixed_mw;
  uint32_t budget_mw;
  uint8_t levels[2];
  bool within;
};

const BudgetRow kBudgetRows[] = {
    {"on the edge", {1000, 1000}, 100, 1100, {255, 0}, true},
    {"one step over", {1000, 1000}, 100, 1100, {255, 1}, false},
    {"channel sum wraps 32 bits", {0x01010101u, 1}, 0, 1, {255, 1}, false},
    {"budget times 255 wraps 32 bits", {1000, 1000}, 0, 0x01010102u, {1, 0}, true},
};

TEST_F(LampGuard, PowerBudgetInSixtyFourBits) {
  for (const BudgetRow& row : kBudgetRows) {
    SCOPED_TRACE(row.name);
    // Both the AI result path and the manual path must apply the same budget rule.
    for (lg_mode mode : {LG_AI, LG_MANUAL}) {
      SetUp();
      cfg.channel_input_mw[0] = row.channel_mw[0];
      cfg.channel_input_mw[1] = row.channel_mw[1];
      cfg.fixed_input_mw = row.fixed_mw;
      cfg.input_budget_mw = row.budget_mw;
      start(mode);
      if (mode == LG_AI) {
        EXPECT_EQ(accept(answer(ticket(), {row.levels[0], row.levels[1]})), row.within);
      } else {
        ASSERT_TRUE(accept(answer(ticket(), {})));
        EXPECT_EQ(set_manual({row.levels[0], row.levels[1]}), row.within);
      }
      if (row.within) {
        expect_output({row.levels[0], row.levels[1]});
      } else {
        expect_dark();
      }
    }
  }
}

// ---------------------------------------------------------------- manual

TEST_F(LampGuard, ManualLevelsRefusedClearTheOutput) {
  struct Row {
    const char* name;
    uint16_t count;
    lg_inputs inputs;
  };
  const Row rows[] = {
      {"count below channels", 1, kGood},
      {"count above channels", 3, kGood},
      {"no infrared hand", 2, kNoHand},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    start(LG_MANUAL);
    ASSERT_TRUE(accept(answer(ticket(), {})));
    ASSERT_TRUE(set_manual({10, 20}));
    // Set directly: a poll without the hand would already have cleared the
    // output and the confirmation.
    g.inputs = row.inputs;
    // Three entries, so a count of 3 still reads valid memory.
    const uint8_t pwm[3] = {1, 2, 3};
    EXPECT_FALSE(lg_set_manual(&g, pwm, row.count, now));
    expect_dark();
  }
}

TEST_F(LampGuard, ManualLevelsOnlyInManualMode) {
  start(LG_AI);
  ASSERT_TRUE(accept(answer(ticket(), {10, 20})));
  // In AI mode the manual levels are refused and the AI frame is left untouched.
  EXPECT_FALSE(set_manual({1, 2}));
  expect_output({10, 20});  // unchanged
  EXPECT_FALSE(lg_set_manual(&g, nullptr, 2, now));
}

// ---------------------------------------------------------------- no guard

TEST_F(LampGuard, NullOrUnconfiguredGuardRefusesEverything) {
  lg_frame f{};
  const uint8_t pwm[2] = {1, 1};
  lg_stop(nullptr);
  lg_poll(nullptr, now, kGood);
  EXPECT_FALSE(lg_arm(nullptr, LG_AI, 1, now));
  EXPECT_EQ(lg_remaining_ms(nullptr, now), 0u);
  EXPECT_FALSE(lg_issue_ticket(nullptr, now, &f));
  EXPECT_FALSE(lg_accept_ai(nullptr, &f, now));
  EXPECT_FALSE(lg_set_manual(nullptr, pwm, 2, now));

  // The fixture's g has never been initialised; after every call below it must still match a
  // zeroed guard byte for byte.
  lg_guard blank;
  memset(&blank, 0, sizeof blank);
  lg_poll(&g, now, kGood);
  lg_stop(&g);
  EXPECT_FALSE(lg_arm(&g, LG_AI, 1, now));
  EXPECT_FALSE(lg_issue_ticket(&g, now, &f));
  EXPECT_FALSE(lg_accept_ai(&g, &f, now));
  EXPECT_FALSE(lg_set_manual(&g, pwm, 2, now));
  EXPECT_EQ(lg_remaining_ms(&g, now), 0u);
  EXPECT_EQ(memcmp(&g, &blank, sizeof g), 0);

  init();
  ASSERT_TRUE(lg_arm(&g, LG_AI, 1000, now));
  // A null result is refused without ending the armed run.
  EXPECT_FALSE(lg_accept_ai(&g, nullptr, now));
  EXPECT_TRUE(g.armed);
}

}  // namespace
