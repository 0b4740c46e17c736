/* Nail LED mapper: one frame of model output (a 192-cell feature map) to the
 * lamp's per-channel answer. Each channel's score is the mean of the feature
 * cells weighted by the channel's own footprint; the channel is on when that
 * mean reaches the threshold. Pure and stateless; linked by the AI module's
 * application, which may be written in C. */
#ifndef SOC_PEER_NAIL_LED_MAPPER_H
#define SOC_PEER_NAIL_LED_MAPPER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NLM_FEATURE_CELLS 192u
#define NLM_MAX_CHANNELS 122u

/* The levels buffer the peer hands its inference callback: byte 0 the hand
 * flag, then the on mask and the levels, one byte per channel each. */
#define NLM_LEVELS_HAND 0u
#define NLM_LEVELS_ON 1u
#define NLM_LEVELS_LEVEL (NLM_LEVELS_ON + NLM_MAX_CHANNELS)
#define NLM_LEVELS_BYTES (NLM_LEVELS_LEVEL + NLM_MAX_CHANNELS)

/* clang-format off */
FW_ENUM8_VALUES(nlm_status){
    NLM_OK = 0,
    NLM_INVALID_ARGUMENT = 1,
    NLM_LAYOUT_DISABLED = 2,
    NLM_BAD_PARAMS = 3,
    NLM_BAD_FRAME = 4,
    NLM_LOW_CONFIDENCE = 5,
    NLM_NO_HAND = 6,
};
/* clang-format on */
FW_ENUM8_TYPE(nlm_status);

/* Per-installation channel layout, read only. */
typedef struct nlm_layout {
  uint32_t model_id;
  uint16_t channels; /* 1..122 */
  bool enabled;
  const uint8_t* weights;       /* channels rows of 192 weights; row i is channel i's footprint */
  const uint8_t* channel_level; /* channels bytes: level of an on channel; 0 keeps it off */
} nlm_layout;

typedef struct nlm_params {
  uint32_t model_id;           /* must equal the layout's */
  uint16_t threshold_permille; /* 1..1000 */
  uint8_t min_confidence;      /* at least 1 */
  uint8_t level_cap;           /* bound of every level; 0 keeps every channel off */
} nlm_params;

/* One frame of model output with its sequence context. */
typedef struct nlm_frame {
  uint32_t model_id;
  uint64_t source_frame_seq;     /* non-zero */
  uint64_t capture_baseline_seq; /* below source_frame_seq */
  uint64_t min_source_frame_seq;
  uint64_t last_source_frame_seq; /* last frame mapped before; below source_frame_seq */
  uint8_t valid;
  uint8_t inference_ok;
  uint8_t hand_present;
  uint8_t confidence;
  const uint8_t* features; /* 192 cells */
} nlm_frame;

typedef struct nlm_map_output {
  uint16_t channels; /* the layout's when mapped, else 0 */
  uint8_t on[NLM_MAX_CHANNELS];
  uint8_t level[NLM_MAX_CHANNELS];
  uint16_t score_permille[NLM_MAX_CHANNELS]; /* 0..1000 */
} nlm_map_output;

/* Clears a non-null `out` first, so on any status but NLM_OK it reads all
 * zero. */
nlm_status nlm_map_frame(const nlm_layout* layout, const nlm_params* params, const nlm_frame* frame,
                         nlm_map_output* out);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(nlm_layout, 16);
FW_PIN_OFFSET(nlm_layout, channels, 4);
FW_PIN_OFFSET(nlm_layout, enabled, 6);
FW_PIN_OFFSET(nlm_layout, weights, 8);
FW_PIN_OFFSET(nlm_layout, channel_level, 12);
FW_PIN_SIZE(nlm_params, 8);
FW_PIN_OFFSET(nlm_params, threshold_permille, 4);
FW_PIN_OFFSET(nlm_params, min_confidence, 6);
FW_PIN_OFFSET(nlm_params, level_cap, 7);
FW_PIN_SIZE(nlm_frame, 48);
FW_PIN_OFFSET(nlm_frame, source_frame_seq, 8);
FW_PIN_OFFSET(nlm_frame, capture_baseline_seq, 16);
FW_PIN_OFFSET(nlm_frame, min_source_frame_seq, 24);
FW_PIN_OFFSET(nlm_frame, last_source_frame_seq, 32);
FW_PIN_OFFSET(nlm_frame, valid, 40);
FW_PIN_OFFSET(nlm_frame, inference_ok, 41);
FW_PIN_OFFSET(nlm_frame, hand_present, 42);
FW_PIN_OFFSET(nlm_frame, confidence, 43);
FW_PIN_OFFSET(nlm_frame, features, 44);
FW_PIN_SIZE(nlm_map_output, 490);
FW_PIN_OFFSET(nlm_map_output, on, 2);
FW_PIN_OFFSET(nlm_map_output, level, 124);
FW_PIN_OFFSET(nlm_map_output, score_permille, 246);

#ifdef __cplusplus
}
#endif

#endif
