/* Every header that an outside application links against, compiled as C.
 * On the ARM targets the C view of each record must match the C++ one. */
#include "lamp_control/ai_wire.h"
#include "lamp_control/pca9956b_async_bank.h"
#include "lamp_control/pca9956b_bank_monitor.h"
#include "lamp_control/pca9956b_fault_monitor.h"
#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_aiw_adapter.h"
#include "soc_peer/nail_led_mapper.h"

#if defined(__ARM_EABI__)
/* On ARM EABI builds these asserts turn any size difference between the C and C++ views into a
   compile error; this one requires the status enum to occupy one byte. */
_Static_assert(sizeof(aiw_ui_ack_status) == 1, "one-byte enums");
/* Fixed record sizes pin padding as well as fields, so a member added or reordered in the header
   fails here. */
_Static_assert(sizeof(aiw_ticket) == 32, "aiw_ticket");
_Static_assert(sizeof(aiw_result) == 168, "aiw_result");
/* The acknowledgement record is checked separately from the message that carries it. */
_Static_assert(sizeof(aiw_ui_ack) == 24, "aiw_ui_ack");
/* The message is 8 bytes larger than the result record (176 against 168). */
_Static_assert(sizeof(aiw_message) == 176, "aiw_message");

/* The SoC peer objects' records, as the AI module's application sees them. */
_Static_assert(sizeof(aiw_soc_peer_status) == 1 && sizeof(nlm_status) == 1, "one-byte enums");
/* Pinning every member's offset, not just the size, catches padding that moves fields while
   keeping the total at 56. */
_Static_assert(offsetof(aiw_soc_peer_state, last_source_frame_seq) == 8 &&
                   offsetof(aiw_soc_peer_state, calibration_id) == 16 &&
                   offsetof(aiw_soc_peer_state, infer_failures) == 32 &&
                   offsetof(aiw_soc_peer_state, channels) == 36 &&
                   offsetof(aiw_soc_peer_state, initialized) == 38 &&
                   offsetof(aiw_soc_peer_state, capture) == 40 && offsetof(aiw_soc_peer_state, infer) == 44 &&
                   offsetof(aiw_soc_peer_state, context) == 48 && sizeof(aiw_soc_peer_state) == 56,
               "aiw_soc_peer_state");
/* The capture record's three checked members sit at 8, 16 and 24, leaving 8 bytes before its
   32-byte end. */
_Static_assert(offsetof(aiw_soc_capture, capture_baseline_seq) == 8 &&
                   offsetof(aiw_soc_capture, source_frame_seq) == 16 && offsetof(aiw_soc_capture, valid) == 24 &&
                   sizeof(aiw_soc_capture) == 32,
               "aiw_soc_capture");
/* Model output members are pinned from offset 4 up to features at 28, and the record is 32 bytes. */
_Static_assert(offsetof(nlm_model_output, version) == 4 && offsetof(nlm_model_output, model_id) == 8 &&
                   offsetof(nlm_model_output, source_frame_seq) == 16 &&
                   offsetof(nlm_model_output, inference_ok) == 24 &&
                   offsetof(nlm_model_output, confidence) == 26 && offsetof(nlm_model_output, features) == 28 &&
                   sizeof(nlm_model_output) == 32,
               "nlm_model_output");
/* The layout's channels, enabled, weights and channel_level members must keep these offsets for
   the C and C++ views to agree. */
_Static_assert(offsetof(nlm_layout, channels) == 4 && offsetof(nlm_layout, enabled) == 6 &&
                   offsetof(nlm_layout, weights) == 8 && offsetof(nlm_layout, channel_level) == 12 &&
                   sizeof(nlm_layout) == 16,
               "nlm_layout");
/* min_confidence and level_cap sit at consecutive bytes 6 and 7, filling the 8-byte record. */
_Static_assert(offsetof(nlm_params, threshold_permille) == 4 && offsetof(nlm_params, min_confidence) == 6 &&
                   offsetof(nlm_params, level_cap) == 7 && sizeof(nlm_params) == 8,
               "nlm_params");
/* There are 24 bytes between source_frame_seq and last_source_frame_seq that both languages must
   lay out alike. */
_Static_assert(offsetof(nlm_frame, source_frame_seq) == 8 && offsetof(nlm_frame, last_source_frame_seq) == 32 &&
                   offsetof(nlm_frame, valid) == 40 && offsetof(nlm_frame, features) == 44 &&
                   sizeof(nlm_frame) == 48,
               "nlm_frame");
/* From level at 124 to score_permille at 246 is 122 bytes; from there to the end at 490 is 244,
   twice as many. */
_Static_assert(offsetof(nlm_map_output, level) == 124 && offsetof(nlm_map_output, score_permille) == 246 &&
                   sizeof(nlm_map_output) == 490,
               "nlm_map_output");
/* The mapper adapter is 24 bytes, with params at 4 and last_source_frame_seq at 16. */
_Static_assert(offsetof(nlm_aiw_mapper, params) == 4 && offsetof(nlm_aiw_mapper, model_id) == 8 &&
                   offsetof(nlm_aiw_mapper, last_source_frame_seq) == 16 && sizeof(nlm_aiw_mapper) == 24,
               "nlm_aiw_mapper");

/* The PCA9956B fault records, shared with the bank monitor object. */
_Static_assert(offsetof(pca_fault_snapshot, mode2_before) == 32 &&
                   offsetof(pca_fault_snapshot, coverage_complete) == 37 && sizeof(pca_fault_snapshot) == 40,
               "pca_fault_snapshot");
/* eflag at 11 follows address at 8, so the members between them take three bytes. */
_Static_assert(offsetof(pca_fault_monitor, address) == 8 && offsetof(pca_fault_monitor, eflag) == 11 &&
                   offsetof(pca_fault_monitor, requested_mask) == 20 && offsetof(pca_fault_monitor, bound) == 40 &&
                   offsetof(pca_fault_monitor, snapshot) == 44 && sizeof(pca_fault_monitor) == 84,
               "pca_fault_monitor");
/* The async snapshot is 132 bytes with first_read_ms at 120. */
_Static_assert(offsetof(pca_async_snapshot, first_read_ms) == 120 && sizeof(pca_async_snapshot) == 132,
               "pca_async_snapshot");
/* The async bank embeds its snapshot at 108, so the snapshot's own layout feeds into this one. */
_Static_assert(offsetof(pca_async_bank, eligible) == 24 && offsetof(pca_async_bank, raw) == 76 &&
                   offsetof(pca_async_bank, reads) == 100 && offsetof(pca_async_bank, valid) == 104 &&
                   offsetof(pca_async_bank, snapshot) == 108 && sizeof(pca_async_bank) == 240,
               "pca_async_bank");
/* The bank monitor object's records. */
_Static_assert(offsetof(pca_bank, ctx) == 252 && offsetof(pca_bank, first_read) == 264 &&
                   offsetof(pca_bank, reads) == 280 && offsetof(pca_bank, valid) == 283 && sizeof(pca_bank) == 284,
               "pca_bank");
/* This snapshot places first_read_ms at 120, as the async one does, but ends at 128 instead of
   132. */
_Static_assert(offsetof(pca_bank_snapshot, first_read_ms) == 120 && sizeof(pca_bank_snapshot) == 128,
               "pca_bank_snapshot");
#endif

/* Declared first so that the external definition below has a prior prototype. */
int c_api_check(void);
/* Returning the message size gives the unit an external function that depends on the headers'
   types. */
int c_api_check(void) { return (int)sizeof(aiw_message); }

/* The mapper adapter's infer function is the peer's infer callback in C too. */
aiw_soc_infer_fn c_api_check_infer(void);
/* Returning the adapter function as aiw_soc_infer_fn makes the C compiler check that its signature
   matches the peer's callback type. */
aiw_soc_infer_fn c_api_check_infer(void) { return nlm_aiw_mapper_infer; }
