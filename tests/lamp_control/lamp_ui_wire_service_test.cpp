/*
 * Tests the UI command path. lamp_ui_dispatcher checks a button event's session and sequence,
 * turns a fresh button into an action on the guard and fills an ack. lamp_ui_wire_service wraps it
 * for wire messages: it opens sessions and passes commands on, and its acks must survive
 * aiw_encode_ui_ack and aiw_decode_message unchanged. Each dispatcher remembers the last sequence,
 * so a repeat is answered as a duplicate without acting twice. filled and same_bytes let each test
 * check that a refused call leaves its record byte for byte alone.
 */
#include "lamp_control/lamp_ui_wire_service.h"
#include "lamp_control/lamp_ui_dispatch.h"
#include "tools/models/lamp_guard_config.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr lg_inputs kAllGood{true, true, true, true, true};

// Configures the guard for `session` and polls it with every interlock good.
void configure(lg_guard* guard, uint64_t session, uint32_t max_run_ms = 120000) {
  lg_config cfg = valid_lg_config(1);
  cfg.max_run_ms = max_run_ms;
  ASSERT_TRUE(lg_init(guard, &cfg, session, 0));
  lg_poll(guard, 0, kAllGood);
}

template <typename T>
T filled(uint8_t byte) {
  T record;
  memset(&record, byte, sizeof record);
  return record;
}

template <typename T>
bool same_bytes(const T& a, const T& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------- dispatcher

TEST(LampUiDispatchInit, RefusalLeavesTheRecordAlone) {
  lg_guard guard{};
  const auto before = filled<lamp_ui_dispatcher>(0xA5);
  struct Case {
    lg_guard* guard;
    uint64_t session;
    lg_mode mode;
  } const cases[] = {
      {nullptr, 7, LG_OFF}, {&guard, 0, LG_OFF}, {&guard, 7, LG_FAULT}, {&guard, 7, static_cast<lg_mode>(9)}};
  for (const Case& c : cases) {
    lamp_ui_dispatcher d = before;
    EXPECT_FALSE(lamp_ui_dispatcher_init(&d, c.guard, c.session, c.mode));
    EXPECT_TRUE(same_bytes(d, before));
  }
  EXPECT_FALSE(lamp_ui_dispatcher_init(nullptr, &guard, 7, LG_OFF));

  // A successful init resets the sequence memory and sets last_button to LUI_BUTTON_INVALID.
  lamp_ui_dispatcher d = before;
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_AI));
  EXPECT_EQ(d.guard, &guard);
  EXPECT_EQ(d.session_id, 7u);
  EXPECT_EQ(d.selected_mode, LG_AI);
  EXPECT_EQ(d.last_button, LUI_BUTTON_INVALID);
  EXPECT_FALSE(d.sequence_seen);
  EXPECT_EQ(d.last_sequence, 0u);
}

// Sequence 0 and an unbound, zero-initialised dispatcher are refused along with null pointers; the
// ack is never written and no sequence is recorded.
TEST(LampUiDispatchHandle, MalformedCallGivesNoAnswer) {
  lg_guard guard{};
  lamp_ui_dispatcher d;
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_OFF));
  const lamp_ui_event good{7, 1, LUI_BUTTON_CANCEL};
  const lamp_ui_event zero_sequence{7, 0, LUI_BUTTON_CANCEL};
  const auto untouched = filled<lamp_ui_ack>(0x5A);
  lamp_ui_ack ack = untouched;
  EXPECT_FALSE(lamp_ui_dispatcher_handle(nullptr, &good, 0, &ack));
  EXPECT_FALSE(lamp_ui_dispatcher_handle(&d, nullptr, 0, &ack));
  EXPECT_FALSE(lamp_ui_dispatcher_handle(&d, &good, 0, nullptr));
  EXPECT_FALSE(lamp_ui_dispatcher_handle(&d, &zero_sequence, 0, &ack));
  lamp_ui_dispatcher unbound{};
  EXPECT_FALSE(lamp_ui_dispatcher_handle(&unbound, &good, 0, &ack));
  EXPECT_TRUE(same_bytes(ack, untouched));
  EXPECT_FALSE(d.sequence_seen);
}

// One command and the answer it must get, with the run as it then stands.
struct Step {
  uint32_t now;
  uint64_t session;
  uint32_t sequence;
  lamp_ui_button button;
  lamp_ui_ack_status status;
  bool duplicate;
  bool running;
  uint32_t remaining;
  lg_mode selected;
};

// Every step must be answered. The ack echoes the sequence, and the guard's armed flag must match
// the ack's running flag.
void run_script(lamp_ui_dispatcher* d, const Step* steps, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " sequence " << s.sequence);
    const lamp_ui_event event{s.session, s.sequence, s.button};
    lamp_ui_ack ack = filled<lamp_ui_ack>(0x5A);
    ASSERT_TRUE(lamp_ui_dispatcher_handle(d, &event, s.now, &ack));
    EXPECT_EQ(ack.sequence, s.sequence);
    EXPECT_EQ(ack.status, s.status);
    EXPECT_EQ(ack.duplicate, s.duplicate);
    EXPECT_EQ(ack.running, s.running);
    EXPECT_EQ(ack.remaining_ms, s.remaining);
    EXPECT_EQ(ack.selected_mode, s.selected);
    EXPECT_EQ(d->guard->armed, s.running);
  }
}

TEST(LampUiDispatchSequence, DuplicateCollisionStaleAndForeignChangeNothing) {
  lg_guard guard{};
  configure(&guard, 7);
  lamp_ui_dispatcher d;
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_OFF));
  constexpr lamp_ui_ack_status kOk = LUID_ACK_ACCEPTED;
  // Sequence 10 arms 45000 ms at 1000. A repeat at 2000 reports 45000 - (2000 - 1000) = 44000
  // left. The same sequence with another button is a collision, 9 is stale, and session 8 is
  // foreign. Cancel at 11 then stops the run.
  const Step steps[] = {
      {1000, 7, 10, LUI_BUTTON_BASE_COLOR, kOk, false, true, 45000, LG_AI},
      // Not armed again: the time left still counts from the first delivery.
      {2000, 7, 10, LUI_BUTTON_BASE_COLOR, kOk, true, true, 44000, LG_AI},
      {2000, 7, 10, LUI_BUTTON_CANCEL, LUID_ACK_SEQUENCE_COLLISION, false, true, 44000, LG_AI},
      {2000, 7, 9, LUI_BUTTON_CANCEL, LUID_ACK_STALE_SEQUENCE, false, true, 44000, LG_AI},
      {2000, 8, 11, LUI_BUTTON_CANCEL, LUID_ACK_BAD_SESSION, false, true, 44000, LG_AI},
      {3000, 7, 11, LUI_BUTTON_CANCEL, kOk, false, false, 0, LG_AI},
      {3000, 7, 11, LUI_BUTTON_CANCEL, kOk, true, false, 0, LG_AI},
      // A refused fresh command still uses up its sequence.
      {3000, 7, 12, LUI_BUTTON_INVALID, LUID_ACK_INVALID_COMMAND, false, false, 0, LG_AI},
      {3000, 7, 12, LUI_BUTTON_CANCEL, LUID_ACK_SEQUENCE_COLLISION, false, false, 0, LG_AI},
      {3000, 7, 12, LUI_BUTTON_INVALID, LUID_ACK_INVALID_COMMAND, true, false, 0, LG_AI},
      {3000, 7, 13, LUI_BUTTON_MANUAL_60, LUID_ACK_INVALID_COMMAND, false, false, 0, LG_AI},
      {3000, 7, 14, LUI_BUTTON_LONG_PRESS_MANUAL, kOk, false, false, 0, LG_MANUAL},
      {3000, 7, 15, LUI_BUTTON_MANUAL_60, kOk, false, true, 60000, LG_MANUAL},
      {3000, 7, 200, static_cast<lamp_ui_button>(200), LUID_ACK_INVALID_COMMAND, false, true, 60000, LG_MANUAL},
  };
  run_script(&d, steps, sizeof steps / sizeof steps[0]);
}

// A sequence is fresh when (next - first) mod 2^32 lies from 1 to 2^31 - 1. So 0xFFFFFFFF then 1
// (2 ahead) is fresh, while a gap of exactly 2^31 is stale.
TEST(LampUiDispatchSequence, NewerIsWrapAware) {
  struct Case {
    uint32_t first;
    uint32_t next;
    bool fresh;
  } const cases[] = {
      {10, 11, true},
      {10, 9, false},
      {0xFFFFFFFFu, 1, true},
      {1, 0xFFFFFFFFu, false},
      {1, 0x80000000u, true},   // 2^31 - 1 ahead
      {1, 0x80000001u, false},  // 2^31 ahead
      {0x7FFFFFFFu, 0xFFFFFFFEu, true},
      {0x7FFFFFFFu, 0xFFFFFFFFu, false},
      {0xFFFFFFFFu, 0x7FFFFFFFu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " then " << c.next);
    lg_guard guard{};
    lamp_ui_dispatcher d;
    ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_OFF));
    // The first command of a session is fresh whatever its number.
    const lamp_ui_event first{7, c.first, LUI_BUTTON_CANCEL};
    const lamp_ui_event next{7, c.next, LUI_BUTTON_LONG_PRESS_MANUAL};
    lamp_ui_ack ack;
    ASSERT_TRUE(lamp_ui_dispatcher_handle(&d, &first, 0, &ack));
    EXPECT_EQ(ack.status, LUID_ACK_ACCEPTED);
    // A stale command keeps the first sequence and leaves the selected mode OFF.
    ASSERT_TRUE(lamp_ui_dispatcher_handle(&d, &next, 0, &ack));
    EXPECT_EQ(ack.status, c.fresh ? LUID_ACK_ACCEPTED : LUID_ACK_STALE_SEQUENCE);
    EXPECT_EQ(d.selected_mode, c.fresh ? LG_MANUAL : LG_OFF);
    EXPECT_EQ(d.last_sequence, c.fresh ? c.next : c.first);
  }
}

// On an unconfigured guard every start is NOT_READY, and its repeat is flagged as a duplicate.
// Cancel and the mode change arm nothing, so they are accepted.
TEST(LampUiDispatchGuard, UnconfiguredGuardRefusesEveryStart) {
  lg_guard guard{};
  lamp_ui_dispatcher d;
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_OFF));
  const Step steps[] = {
      {0, 7, 1, LUI_BUTTON_BASE_COLOR, LUID_ACK_NOT_READY, false, false, 0, LG_OFF},
      {0, 7, 1, LUI_BUTTON_BASE_COLOR, LUID_ACK_NOT_READY, true, false, 0, LG_OFF},
      {0, 7, 2, LUI_BUTTON_CANCEL, LUID_ACK_ACCEPTED, false, false, 0, LG_OFF},
      {0, 7, 3, LUI_BUTTON_LONG_PRESS_MANUAL, LUID_ACK_ACCEPTED, false, false, 0, LG_MANUAL},
      {0, 7, 4, LUI_BUTTON_MANUAL_120, LUID_ACK_NOT_READY, false, false, 0, LG_MANUAL},
  };
  run_script(&d, steps, sizeof steps / sizeof steps[0]);
}

// A fresh base color at 2000 replaces the run with a full 45000 ms. Builder extension asks for
// 90000 ms, over max_run_ms, so it is NOT_READY and no run remains, with the guard's mode OFF.
TEST(LampUiDispatchGuard, NewRecipeReplacesTheRunOrLeavesItStopped) {
  lg_guard guard{};
  configure(&guard, 7, 60000);  // this board allows no 90000 ms run
  lamp_ui_dispatcher d;
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_OFF));
  const Step steps[] = {
      {1000, 7, 1, LUI_BUTTON_BASE_COLOR, LUID_ACK_ACCEPTED, false, true, 45000, LG_AI},
      {2000, 7, 2, LUI_BUTTON_BASE_COLOR, LUID_ACK_ACCEPTED, false, true, 45000, LG_AI},
      {3000, 7, 3, LUI_BUTTON_BUILDER_EXTENSION, LUID_ACK_NOT_READY, false, false, 0, LG_AI},
  };
  run_script(&d, steps, sizeof steps / sizeof steps[0]);
  EXPECT_EQ(guard.mode, LG_OFF);
}

TEST(LampUiDispatchGuard, FaultedGuardTakesOnlyCancel) {
  lg_guard guard{};
  configure(&guard, 7);
  // One input reported bad on the next poll drives the guard into FAULT.
  lg_poll(&guard, 1, lg_inputs{true, true, false, true, true});
  ASSERT_EQ(guard.mode, LG_FAULT);
  lamp_ui_dispatcher d;
  // Selected manual, so that the manual buttons would resolve but for the fault.
  ASSERT_TRUE(lamp_ui_dispatcher_init(&d, &guard, 7, LG_MANUAL));
  uint32_t sequence = 0;
  // Every button index up to LUI_BUTTON_INVALID, each with a new sequence: only cancel is
  // accepted, and neither the fault nor the selected mode changes.
  for (uint8_t button = 0; button <= LUI_BUTTON_INVALID; ++button) {
    SCOPED_TRACE(testing::Message() << "button " << int{button});
    const lamp_ui_event event{7, ++sequence, static_cast<lamp_ui_button>(button)};
    lamp_ui_ack ack;
    ASSERT_TRUE(lamp_ui_dispatcher_handle(&d, &event, 2, &ack));
    EXPECT_EQ(ack.status, button == LUI_BUTTON_CANCEL ? LUID_ACK_ACCEPTED : LUID_ACK_INVALID_COMMAND);
    EXPECT_FALSE(ack.running);
    EXPECT_EQ(guard.mode, LG_FAULT);
    EXPECT_EQ(d.selected_mode, LG_MANUAL);
  }
}

// -------------------------------------------------------------- wire service

aiw_message open_message(uint64_t id) {
  aiw_message m{};
  m.type = AIW_MESSAGE_UI_SESSION_OPEN;
  m.value.ui_session_open.session_id = id;
  return m;
}

aiw_message command_message(uint64_t id, uint32_t sequence, uint8_t button) {
  aiw_message m{};
  m.type = AIW_MESSAGE_UI_COMMAND;
  m.value.ui_command = aiw_ui_command{id, sequence, button};
  return m;
}

class LampUiWireService : public testing::Test {
 protected:
  // The service is bound to a zero-initialised guard; tests that need a configured lamp call
  // configure afterwards.
  void SetUp() override { ASSERT_TRUE(lamp_ui_wire_service_init(&service, &guard)); }

  // Handles a message that must be answered, and sends the answer through
  // the codec: it must encode and decode back unchanged.
  aiw_ui_ack answer(const aiw_message& message, uint32_t now = 0) {
    aiw_ui_ack ack = filled<aiw_ui_ack>(0x5A);
    EXPECT_TRUE(lamp_ui_wire_service_handle(&service, &message, now, &ack));
    uint8_t frame[AIW_MAX_PACKET_BYTES];
    size_t written = 0;
    EXPECT_TRUE(aiw_encode_ui_ack(&ack, frame, sizeof frame, &written));
    EXPECT_EQ(written, AIW_UI_ACK_PACKET_BYTES);
    aiw_message back;
    EXPECT_TRUE(aiw_decode_message(frame, written, &back));
    EXPECT_EQ(back.type, AIW_MESSAGE_UI_ACK);
    const aiw_ui_ack& b = back.value.ui_ack;
    EXPECT_EQ(b.session_id, ack.session_id);
    EXPECT_EQ(b.sequence, ack.sequence);
    EXPECT_EQ(b.status, ack.status);
    EXPECT_EQ(b.selected_mode, ack.selected_mode);
    EXPECT_EQ(b.flags, ack.flags);
    EXPECT_EQ(b.remaining_ms, ack.remaining_ms);
    return ack;
  }

  // An open is answered with its session id and zero in sequence, mode, flags and time left; only
  // the status tells opened from rejected.
  aiw_ui_ack_status open(uint64_t id) {
    const aiw_ui_ack ack = answer(open_message(id));
    EXPECT_EQ(ack.session_id, id);
    EXPECT_EQ(ack.sequence, 0u);
    EXPECT_EQ(ack.selected_mode, 0u);
    EXPECT_EQ(ack.flags, 0u);
    EXPECT_EQ(ack.remaining_ms, 0u);
    return ack.status;
  }

  lg_guard guard{};
  lamp_ui_wire_service service{};
};

// Init refuses a null guard without touching the record. On success no session is open and all
// three counters are zero.
TEST(LampUiWireServiceInit, RefusalLeavesTheRecordAlone) {
  lg_guard guard{};
  const auto before = filled<lamp_ui_wire_service>(0xA5);
  lamp_ui_wire_service s = before;
  EXPECT_FALSE(lamp_ui_wire_service_init(&s, nullptr));
  EXPECT_TRUE(same_bytes(s, before));
  EXPECT_FALSE(lamp_ui_wire_service_init(nullptr, &guard));
  ASSERT_TRUE(lamp_ui_wire_service_init(&s, &guard));
  EXPECT_EQ(s.guard, &guard);
  EXPECT_FALSE(s.session_open);
  EXPECT_EQ(s.session_open_count + s.rejected_session_count + s.command_count, 0u);
}

TEST_F(LampUiWireService, NoAnswerToWhatIsNotAUiRequest) {
  const aiw_message cmd = command_message(7, 1, LUI_BUTTON_CANCEL);
  const auto untouched = filled<aiw_ui_ack>(0x5A);
  aiw_ui_ack ack = untouched;
  EXPECT_FALSE(lamp_ui_wire_service_handle(nullptr, &cmd, 0, &ack));
  EXPECT_FALSE(lamp_ui_wire_service_handle(&service, nullptr, 0, &ack));
  EXPECT_FALSE(lamp_ui_wire_service_handle(&service, &cmd, 0, nullptr));
  lamp_ui_wire_service unbound{};
  EXPECT_FALSE(lamp_ui_wire_service_handle(&unbound, &cmd, 0, &ack));

  aiw_message other{};
  // Results, acks and an unknown type 9 are not UI requests, so they get no answer; neither does
  // an open for session 0, and none of them is counted as an open or a rejection.
  for (aiw_message_type type : {AIW_MESSAGE_RESULT, AIW_MESSAGE_UI_ACK, static_cast<aiw_message_type>(9)}) {
    other.type = type;
    EXPECT_FALSE(lamp_ui_wire_service_handle(&service, &other, 0, &ack));
  }
  const aiw_message open_zero = open_message(0);
  EXPECT_FALSE(lamp_ui_wire_service_handle(&service, &open_zero, 0, &ack));
  EXPECT_TRUE(same_bytes(ack, untouched));
  EXPECT_EQ(service.session_open_count + service.rejected_session_count, 0u);
}

TEST_F(LampUiWireService, MalformedCommandGetsNoAnswer) {
  // The decoder never yields these, and no ack the wire carries could answer them.
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  // Commands with session 0 or sequence 0; each is counted (three in all) yet gets no answer, and
  // the dispatcher records no sequence.
  for (const aiw_message& m : {command_message(0, 1, LUI_BUTTON_CANCEL), command_message(7, 0, LUI_BUTTON_CANCEL),
                               command_message(9, 0, LUI_BUTTON_CANCEL)}) {
    aiw_ui_ack ack;
    EXPECT_FALSE(lamp_ui_wire_service_handle(&service, &m, 0, &ack));
  }
  EXPECT_EQ(service.command_count, 3u);
  EXPECT_FALSE(service.dispatcher.sequence_seen);
}

// Guard states for the open test; the digit names the guard's session.
enum GuardState : uint8_t { kUnconfigured, kConfigured5, kArmed5, kFaulted5, kFaultedUnconfigured };

// An open succeeds on an unconfigured guard, or on a configured or faulted guard with the same
// session. An armed guard refuses every open. Each attempt counts once, as opened or as rejected.
TEST_F(LampUiWireService, OpenFollowsTheGuard) {
  struct Case {
    GuardState state;
    uint64_t id;
    bool opened;
  } const cases[] = {
      {kUnconfigured, 7, true}, {kConfigured5, 6, false},
      {kConfigured5, 5, true},  {kArmed5, 5, false},  // no run changes hands, not even to its own session
      {kArmed5, 6, false},      {kFaulted5, 5, true},
      {kFaulted5, 6, false},    {kFaultedUnconfigured, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int{c.state} << " id " << c.id);
    guard = lg_guard{};
    if (c.state == kFaultedUnconfigured) {
      // The result is ignored; the test relies only on the open of session 7 that follows being
      // accepted.
      lg_init(&guard, nullptr, 5, 0);
    } else if (c.state != kUnconfigured) {
      configure(&guard, 5);
      if (c.state == kArmed5) {
        ASSERT_TRUE(lg_arm(&guard, LG_AI, 1000, 0));
      } else if (c.state == kFaulted5) {
        lg_poll(&guard, 1, lg_inputs{false, true, true, true, true});
      }
    }
    ASSERT_TRUE(lamp_ui_wire_service_init(&service, &guard));
    EXPECT_EQ(open(c.id), c.opened ? AIW_UI_ACK_SESSION_OPENED : AIW_UI_ACK_SESSION_REJECTED);
    EXPECT_EQ(service.session_open, c.opened);
    EXPECT_EQ(service.session_open_count, c.opened ? 1u : 0u);
    EXPECT_EQ(service.rejected_session_count, c.opened ? 0u : 1u);
    if (c.opened) {
      // A faulted guard's session starts from OFF.
      EXPECT_EQ(service.dispatcher.session_id, c.id);
      EXPECT_EQ(service.dispatcher.selected_mode, LG_OFF);
    }
  }
}

// Reopening session 7 keeps its dispatcher, so the selected manual mode and sequence 10 survive
// and the repeat is a duplicate. Opening 8 resets both, and 7 becomes foreign. The counts are
// three opens and four commands.
TEST_F(LampUiWireService, ReopenKeepsTheSessionAndANewOneReplacesIt) {
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  EXPECT_EQ(answer(command_message(7, 10, LUI_BUTTON_LONG_PRESS_MANUAL)).status, AIW_UI_ACK_ACCEPTED);
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  EXPECT_EQ(service.dispatcher.selected_mode, LG_MANUAL);
  EXPECT_EQ(answer(command_message(7, 10, LUI_BUTTON_LONG_PRESS_MANUAL)).flags, AIW_UI_ACK_FLAG_DUPLICATE);

  ASSERT_EQ(open(8), AIW_UI_ACK_SESSION_OPENED);
  EXPECT_EQ(service.dispatcher.selected_mode, LG_OFF);
  EXPECT_EQ(answer(command_message(7, 11, LUI_BUTTON_CANCEL)).status, AIW_UI_ACK_BAD_SESSION);
  // The new session's memory is fresh: the old session's sequence is new here.
  const aiw_ui_ack ack = answer(command_message(8, 10, LUI_BUTTON_LONG_PRESS_MANUAL));
  EXPECT_EQ(ack.status, AIW_UI_ACK_ACCEPTED);
  EXPECT_EQ(ack.flags, 0u);
  EXPECT_EQ(service.session_open_count, 3u);
  EXPECT_EQ(service.command_count, 4u);
}

// While the run of session 5 is armed, session 6 is rejected. Reopening 5 is accepted and keeps
// last_sequence 1, for counts of two opens and one rejection.
TEST_F(LampUiWireService, ArmedRunKeepsItsSession) {
  configure(&guard, 5);
  ASSERT_EQ(open(5), AIW_UI_ACK_SESSION_OPENED);
  ASSERT_EQ(answer(command_message(5, 1, LUI_BUTTON_BASE_COLOR), 100).status, AIW_UI_ACK_ACCEPTED);
  EXPECT_EQ(open(6), AIW_UI_ACK_SESSION_REJECTED);
  EXPECT_EQ(open(5), AIW_UI_ACK_SESSION_OPENED);
  EXPECT_TRUE(service.session_open);
  EXPECT_EQ(service.dispatcher.session_id, 5u);
  EXPECT_EQ(service.dispatcher.last_sequence, 1u);
  EXPECT_EQ(service.session_open_count, 2u);
  EXPECT_EQ(service.rejected_session_count, 1u);
}

TEST_F(LampUiWireService, ForeignCommandIsAnsweredBareAndCounted) {
  // With no session open, any command is answered BAD_SESSION; it still counts, giving three
  // commands by the end.
  EXPECT_EQ(answer(command_message(9, 3, LUI_BUTTON_CANCEL)).status, AIW_UI_ACK_BAD_SESSION);  // none open
  configure(&guard, 7);
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  ASSERT_EQ(answer(command_message(7, 1, LUI_BUTTON_BASE_COLOR)).flags, AIW_UI_ACK_FLAG_RUNNING);
  // A run is in progress, but an answer to another session tells nothing of it.
  const aiw_ui_ack ack = answer(command_message(9, 4, LUI_BUTTON_CANCEL), 10);
  EXPECT_EQ(ack.session_id, 9u);
  EXPECT_EQ(ack.sequence, 4u);
  EXPECT_EQ(ack.status, AIW_UI_ACK_BAD_SESSION);
  EXPECT_EQ(ack.selected_mode, 0u);
  EXPECT_EQ(ack.flags, 0u);
  EXPECT_EQ(ack.remaining_ms, 0u);
  EXPECT_TRUE(guard.armed);
  EXPECT_EQ(service.command_count, 3u);
}

// Top coat from OFF arms manual, so manual stays selected throughout and manual 60 resolves later.
// At 1500 the time left is 120000 - 500 = 119500. Manual 60 armed at 2000 has 0 left at 62000 but
// is still running.
TEST_F(LampUiWireService, CommandAcksReportTheRun) {
  configure(&guard, 7);
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  struct Case {
    uint32_t now;
    uint32_t sequence;
    uint8_t button;
    aiw_ui_ack_status status;
    uint8_t mode;
    uint8_t flags;
    uint32_t remaining;
  } const cases[] = {
      {1000, 10, LUI_BUTTON_TOP_COAT, AIW_UI_ACK_ACCEPTED, LG_MANUAL, AIW_UI_ACK_FLAG_RUNNING, 120000},
      {1500, 10, LUI_BUTTON_TOP_COAT, AIW_UI_ACK_ACCEPTED, LG_MANUAL,
       AIW_UI_ACK_FLAG_RUNNING | AIW_UI_ACK_FLAG_DUPLICATE, 119500},
      {1500, 10, LUI_BUTTON_CANCEL, AIW_UI_ACK_SEQUENCE_COLLISION, LG_MANUAL, AIW_UI_ACK_FLAG_RUNNING, 119500},
      {1500, 9, LUI_BUTTON_CANCEL, AIW_UI_ACK_STALE_SEQUENCE, LG_MANUAL, AIW_UI_ACK_FLAG_RUNNING, 119500},
      {2000, 11, LUI_BUTTON_CANCEL, AIW_UI_ACK_ACCEPTED, LG_MANUAL, 0, 0},
      {2000, 11, LUI_BUTTON_CANCEL, AIW_UI_ACK_ACCEPTED, LG_MANUAL, AIW_UI_ACK_FLAG_DUPLICATE, 0},
      {2000, 12, LUI_BUTTON_INVALID, AIW_UI_ACK_INVALID_COMMAND, LG_MANUAL, 0, 0},
      {2000, 13, LUI_BUTTON_MANUAL_60, AIW_UI_ACK_ACCEPTED, LG_MANUAL, AIW_UI_ACK_FLAG_RUNNING, 60000},
      // Ran out, but no guard operation has ended it yet: still running, none left.
      {62000, 13, LUI_BUTTON_MANUAL_60, AIW_UI_ACK_ACCEPTED, LG_MANUAL,
       AIW_UI_ACK_FLAG_RUNNING | AIW_UI_ACK_FLAG_DUPLICATE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sequence " << c.sequence << " at " << c.now);
    const aiw_ui_ack ack = answer(command_message(7, c.sequence, c.button), c.now);
    EXPECT_EQ(ack.session_id, 7u);
    EXPECT_EQ(ack.sequence, c.sequence);
    EXPECT_EQ(ack.status, c.status);
    EXPECT_EQ(ack.selected_mode, c.mode);
    EXPECT_EQ(ack.flags, c.flags);
    EXPECT_EQ(ack.remaining_ms, c.remaining);
  }
}

// Without configuration, starts are NOT_READY, while cancel and the long press are accepted;
// manual becomes selected and nothing arms.
TEST_F(LampUiWireService, UnconfiguredLampAnswersStartsNotReady) {
  ASSERT_EQ(open(7), AIW_UI_ACK_SESSION_OPENED);
  EXPECT_EQ(answer(command_message(7, 1, LUI_BUTTON_BASE_COLOR)).status, AIW_UI_ACK_NOT_READY);
  EXPECT_EQ(answer(command_message(7, 2, LUI_BUTTON_CANCEL)).status, AIW_UI_ACK_ACCEPTED);
  const aiw_ui_ack ack = answer(command_message(7, 3, LUI_BUTTON_LONG_PRESS_MANUAL));
  EXPECT_EQ(ack.status, AIW_UI_ACK_ACCEPTED);
  EXPECT_EQ(ack.selected_mode, LG_MANUAL);
  EXPECT_FALSE(guard.armed);
}

}  // namespace
