/* Mapper adapter: the AI wire peer's infer callback over the nail LED
 * mapper. The capture points at a model output record; the adapter checks
 * it, maps it and fills the peer's levels buffer. Linked by the AI module's
 * application, which may be written in C: it passes nlm_aiw_mapper_infer to
 * aiw_soc_peer_init with an initialised nlm_aiw_mapper as the context. */
#ifndef SOC_PEER_NAIL_LED_AIW_ADAPTER_H
#define SOC_PEER_NAIL_LED_AIW_ADAPTER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#include "soc_peer/aiw_soc_peer.h"
#include "soc_peer/nail_led_mapper.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NLM_MODEL_MAGIC 0x414D4C4Eu /* "NLMA" in memory order */
#define NLM_MODEL_VERSION 1u

/* Written by the model runtime; must stay unchanged from the capture
 * callback's return until the infer callback has returned. */
struct nlm_model_output {
  uint32_t magic;
  uint16_t version;
  uint32_t model_id;
  uint64_t source_frame_seq; /* must equal the capture's */
  uint8_t inference_ok;
  uint8_t hand_present;
  uint8_t confidence;
  const uint8_t* features; /* NLM_FEATURE_CELLS cells */
};

/* One per peer. Layout and parameters are kept by pointer: they must outlive
 * the adapter and stay unchanged while it is bound. */
typedef struct nlm_aiw_mapper {
  const nlm_layout* layout;
  const nlm_params* params;
  uint32_t model_id;
  uint64_t last_source_frame_seq; /* last frame handed to the mapper */
} nlm_aiw_mapper;

/* False, with the adapter untouched, unless layout and parameters are there,
 * the layout is enabled with 1..122 channels, weights and levels, and the
 * model id is non-zero and matches both. */
bool nlm_aiw_mapper_init(nlm_aiw_mapper* mapper, const nlm_layout* layout, const nlm_params* params, uint32_t model_id);

/* An aiw_soc_infer_fn. No hand answers true with every byte 0; a refused
 * record or frame answers false with every byte 0. */
bool nlm_aiw_mapper_infer(void* context, const aiw_soc_capture* capture, uint16_t channels, uint8_t* levels);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(nlm_model_output, 32);
FW_PIN_OFFSET(nlm_model_output, version, 4);
FW_PIN_OFFSET(nlm_model_output, model_id, 8);
FW_PIN_OFFSET(nlm_model_output, source_frame_seq, 16);
FW_PIN_OFFSET(nlm_model_output, inference_ok, 24);
FW_PIN_OFFSET(nlm_model_output, hand_present, 25);
FW_PIN_OFFSET(nlm_model_output, confidence, 26);
FW_PIN_OFFSET(nlm_model_output, features, 28);
FW_PIN_SIZE(nlm_aiw_mapper, 24);
FW_PIN_OFFSET(nlm_aiw_mapper, params, 4);
FW_PIN_OFFSET(nlm_aiw_mapper, model_id, 8);
FW_PIN_OFFSET(nlm_aiw_mapper, last_source_frame_seq, 16);

#ifdef __cplusplus
}
#endif

#endif
