/* AI wire peer: the AI module's end of the ticket and result exchange. For
 * each ticket frame it checks session, calibration id, channel count and
 * ordering, asks the application's capture callback for a source frame and
 * the infer callback for the levels, and encodes the result frame. No clock,
 * no framing, no static state: everything lives in the caller's record.
 * Linked by the AI module's application, which may be written in C. */
#ifndef SOC_PEER_AIW_SOC_PEER_H
#define SOC_PEER_AIW_SOC_PEER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#include "lamp_control/ai_wire.h"
#include "soc_peer/nail_led_mapper.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Defined with the mapper adapter; the peer only passes it through. */
typedef struct nlm_model_output nlm_model_output;

/* clang-format off */
FW_ENUM8_VALUES(aiw_soc_peer_status){
    AIW_SOC_PEER_OK = 0,
    AIW_SOC_PEER_INVALID_ARGUMENT = 1,
    AIW_SOC_PEER_CODEC_ERROR = 2,
    AIW_SOC_PEER_MISMATCH = 3,
    AIW_SOC_PEER_STALE_TICKET = 4,
    AIW_SOC_PEER_CAPTURE_FAILED = 5,
    AIW_SOC_PEER_FRAME_REJECTED = 6,
    AIW_SOC_PEER_OUTPUT_TOO_SMALL = 7,
};
/* clang-format on */
FW_ENUM8_TYPE(aiw_soc_peer_status);

/* What the capture callback names: a source frame and its model output. */
typedef struct aiw_soc_capture {
  const nlm_model_output* output;
  uint64_t capture_baseline_seq;
  uint64_t source_frame_seq;
  bool valid;
} aiw_soc_capture;

/* Fills the zeroed capture for the ticket; true when it is filled. */
typedef bool (*aiw_soc_capture_fn)(void* context, const aiw_ticket* ticket, aiw_soc_capture* capture);

/* Fills the zeroed NLM_LEVELS_BYTES buffer (hand flag 0 or 1, on mask,
 * levels) for `channels` channels; false when inference failed. */
typedef bool (*aiw_soc_infer_fn)(void* context, const aiw_soc_capture* capture, uint16_t channels, uint8_t* levels);

typedef struct aiw_soc_peer_state {
  uint64_t session_id;
  uint64_t last_source_frame_seq; /* last frame that passed the capture checks */
  uint32_t calibration_id;
  uint32_t last_ticket_id; /* last ticket that passed the ordering check */
  uint32_t capture_failures;
  uint32_t rejected_count; /* tickets and captures refused */
  uint32_t infer_failures;
  uint16_t channels; /* 1..122 */
  bool initialized;
  aiw_soc_capture_fn capture;
  aiw_soc_infer_fn infer;
  void* context; /* first argument of both callbacks; may be null */
} aiw_soc_peer_state;

/* False, with the record untouched, for a null peer, a zero session or
 * calibration id, channels outside 1..122 or a null callback. */
bool aiw_soc_peer_init(aiw_soc_peer_state* peer, uint64_t session_id, uint32_t calibration_id, uint16_t channels,
                       aiw_soc_capture_fn capture, aiw_soc_infer_fn infer, void* context);

/* One received ticket frame. On AIW_SOC_PEER_OK the result frame stands in
 * the first *written bytes of `out`; on any other status *written is 0 (when
 * `written` is non-null) and `out` is untouched. */
aiw_soc_peer_status aiw_soc_peer_process(aiw_soc_peer_state* peer, const uint8_t* packet, size_t length, uint8_t* out,
                                         size_t capacity, size_t* written);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(aiw_soc_capture, 32);
FW_PIN_OFFSET(aiw_soc_capture, capture_baseline_seq, 8);
FW_PIN_OFFSET(aiw_soc_capture, source_frame_seq, 16);
FW_PIN_OFFSET(aiw_soc_capture, valid, 24);
FW_PIN_SIZE(aiw_soc_peer_state, 56);
FW_PIN_OFFSET(aiw_soc_peer_state, last_source_frame_seq, 8);
FW_PIN_OFFSET(aiw_soc_peer_state, calibration_id, 16);
FW_PIN_OFFSET(aiw_soc_peer_state, last_ticket_id, 20);
FW_PIN_OFFSET(aiw_soc_peer_state, capture_failures, 24);
FW_PIN_OFFSET(aiw_soc_peer_state, rejected_count, 28);
FW_PIN_OFFSET(aiw_soc_peer_state, infer_failures, 32);
FW_PIN_OFFSET(aiw_soc_peer_state, channels, 36);
FW_PIN_OFFSET(aiw_soc_peer_state, initialized, 38);
FW_PIN_OFFSET(aiw_soc_peer_state, capture, 40);
FW_PIN_OFFSET(aiw_soc_peer_state, infer, 44);
FW_PIN_OFFSET(aiw_soc_peer_state, context, 48);

#ifdef __cplusplus
}
#endif

#endif
