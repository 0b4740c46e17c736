#include "soc_peer/aiw_soc_peer.h"

#include <string.h>

static_assert(sizeof(aiw_soc_peer_status) == 1, "one-byte enum");
static_assert(AIW_MAX_CHANNELS == NLM_MAX_CHANNELS, "one channel bound on both ends");

namespace {

// A capture the peer may use, tested in this order. A baseline equal to the
// last frame used is fine: that frame may open the next capture window.
bool capture_acceptable(const aiw_soc_capture& c, const aiw_ticket& t, uint64_t last) {
  return c.output != nullptr && c.valid && c.source_frame_seq >= t.min_source_frame_seq &&
         c.capture_baseline_seq < c.source_frame_seq && c.capture_baseline_seq >= last && last < c.source_frame_seq;
}

}  // namespace

extern "C" {

bool aiw_soc_peer_init(aiw_soc_peer_state* peer, uint64_t session_id, uint32_t calibration_id, uint16_t channels,
                       aiw_soc_capture_fn capture, aiw_soc_infer_fn infer, void* context) {
  if (peer == nullptr || session_id == 0u || calibration_id == 0u || channels < 1u || channels > AIW_MAX_CHANNELS ||
      capture == nullptr || infer == nullptr) {
    return false;
  }
  memset(peer, 0, sizeof *peer);
  peer->session_id = session_id;
  peer->calibration_id = calibration_id;
  peer->channels = channels;
  peer->capture = capture;
  peer->infer = infer;
  peer->context = context;
  peer->initialized = true;
  return true;
}

aiw_soc_peer_status aiw_soc_peer_process(aiw_soc_peer_state* peer, const uint8_t* packet, size_t length, uint8_t* out,
                                         size_t capacity, size_t* written) {
  aiw_ticket ticket;
  aiw_soc_capture capture;
  uint8_t levels[NLM_LEVELS_BYTES];
  aiw_result result;
  memset(&ticket, 0, sizeof ticket);
  memset(&capture, 0, sizeof capture);
  memset(levels, 0, sizeof levels);
  memset(&result, 0, sizeof result);
  if (written != nullptr) {
    *written = 0;
  }
  if (peer == nullptr || !peer->initialized || out == nullptr || packet == nullptr || written == nullptr) {
    return AIW_SOC_PEER_INVALID_ARGUMENT;
  }

  if (!aiw_decode_ticket(packet, length, &ticket)) {
    ++peer->rejected_count;
    return AIW_SOC_PEER_CODEC_ERROR;
  }
  if (ticket.session_id != peer->session_id || ticket.calibration_id != peer->calibration_id ||
      ticket.channels != peer->channels) {
    ++peer->rejected_count;
    return AIW_SOC_PEER_MISMATCH;
  }
  // Only the ticket id orders tickets. The lamp raises its minimum source
  // frame only from results it accepted, so after one lost or refused result
  // the minimum may lie at or below the last frame used here; refusing such a
  // ticket would refuse every later one of the session. The capture checks
  // below still demand a frame newer than the last one used.
  if (ticket.ticket_id <= peer->last_ticket_id) {
    ++peer->rejected_count;
    return AIW_SOC_PEER_STALE_TICKET;
  }
  peer->last_ticket_id = ticket.ticket_id;  // used up, whatever follows

  if (!peer->capture(peer->context, &ticket, &capture)) {
    ++peer->capture_failures;
    return AIW_SOC_PEER_CAPTURE_FAILED;
  }
  if (!capture_acceptable(capture, ticket, peer->last_source_frame_seq)) {
    ++peer->rejected_count;
    return AIW_SOC_PEER_FRAME_REJECTED;
  }
  peer->last_source_frame_seq = capture.source_frame_seq;  // used up too

  const uint16_t channels = peer->channels;
  if (!peer->infer(peer->context, &capture, channels, levels)) {
    ++peer->infer_failures;
    memset(levels, 0, sizeof levels);  // a failed inference answers dark
  }
  const bool hand = levels[NLM_LEVELS_HAND] != 0u;
  for (uint16_t i = 0; i < channels; ++i) {
    if (hand && levels[NLM_LEVELS_ON + i] != 0u) {
      result.pwm[i] = levels[NLM_LEVELS_LEVEL + i];
    }
  }

  result.session_id = ticket.session_id;
  result.ticket_id = ticket.ticket_id;
  result.calibration_id = ticket.calibration_id;
  result.channels = ticket.channels;
  result.capture_baseline_seq = capture.capture_baseline_seq;
  result.source_frame_seq = capture.source_frame_seq;
  result.status_flags = levels[NLM_LEVELS_HAND];

  // Encoded locally first: the caller's buffer only ever receives a whole
  // frame that fits.
  uint8_t frame[AIW_MAX_PACKET_BYTES];
  size_t length_out = 0;
  if (!aiw_encode_result(&result, frame, sizeof frame, &length_out)) {
    return AIW_SOC_PEER_CODEC_ERROR;
  }
  if (length_out > capacity) {
    return AIW_SOC_PEER_OUTPUT_TOO_SMALL;
  }
  memcpy(out, frame, length_out);
  *written = length_out;
  return AIW_SOC_PEER_OK;
}

}  // extern "C"
