/* AI wire frame codec: the one frame format between the lamp and the AI
 * module and its five messages. Stateless; every multi-byte field is
 * little-endian and handled byte by byte, so a frame may start at any
 * address. Shared by the lamp image and the AI module objects, whose
 * application may be written in C. */
#ifndef LAMP_CONTROL_AI_WIRE_H
#define LAMP_CONTROL_AI_WIRE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "stm32_shared/include/fw_c_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AIW_MAGIC_0 0x4Eu
#define AIW_MAGIC_1 0x4Cu
#define AIW_MAGIC_2 0x41u
#define AIW_MAGIC_3 0x49u
#define AIW_VERSION 2u

#define AIW_HEADER_BYTES 8u
#define AIW_CRC_BYTES 2u
#define AIW_MAX_CHANNELS 122u
#define AIW_TICKET_PAYLOAD_BYTES 26u
#define AIW_RESULT_FIXED_PAYLOAD_BYTES 35u
#define AIW_UI_SESSION_OPEN_PAYLOAD_BYTES 8u
#define AIW_UI_COMMAND_PAYLOAD_BYTES 13u
#define AIW_UI_ACK_PAYLOAD_BYTES 19u
#define AIW_MAX_PACKET_BYTES (AIW_HEADER_BYTES + AIW_RESULT_FIXED_PAYLOAD_BYTES + AIW_MAX_CHANNELS + AIW_CRC_BYTES)

/* Whole frames: header + payload + CRC. A result adds one byte per channel. */
#define AIW_TICKET_PACKET_BYTES 36u
#define AIW_RESULT_MIN_PACKET_BYTES 46u
#define AIW_UI_SESSION_OPEN_PACKET_BYTES 18u
#define AIW_UI_COMMAND_PACKET_BYTES 23u
#define AIW_UI_ACK_PACKET_BYTES 29u

#define AIW_TYPE_REQUEST 0x30u
#define AIW_TYPE_RESULT 0x31u
#define AIW_TYPE_UI_SESSION_OPEN 0x32u
#define AIW_TYPE_UI_COMMAND 0x33u
#define AIW_TYPE_UI_ACK 0x34u

#define AIW_RESULT_FLAG_HAND_PRESENT 0x01u
#define AIW_RESULT_ALLOWED_FLAGS 0x01u
#define AIW_UI_COMMAND_MAX_BUTTON 8u
#define AIW_UI_ACK_FLAG_RUNNING 0x01u
#define AIW_UI_ACK_FLAG_DUPLICATE 0x02u
#define AIW_UI_ACK_ALLOWED_FLAGS 0x03u

/* clang-format off */
FW_ENUM8_VALUES(aiw_ui_ack_status){
    AIW_UI_ACK_ACCEPTED = 0,
    AIW_UI_ACK_NOT_READY = 1,
    AIW_UI_ACK_INVALID_COMMAND = 2,
    AIW_UI_ACK_BAD_SESSION = 3,
    AIW_UI_ACK_STALE_SEQUENCE = 4,
    AIW_UI_ACK_SEQUENCE_COLLISION = 5,
    AIW_UI_ACK_SESSION_OPENED = 6,
    AIW_UI_ACK_SESSION_REJECTED = 7,
};
/* clang-format on */
FW_ENUM8_TYPE(aiw_ui_ack_status);

/* clang-format off */
FW_ENUM8_VALUES(aiw_message_type){
    AIW_MESSAGE_RESULT = 0,
    AIW_MESSAGE_UI_SESSION_OPEN = 1,
    AIW_MESSAGE_UI_COMMAND = 2,
    AIW_MESSAGE_UI_ACK = 3,
};
/* clang-format on */
FW_ENUM8_TYPE(aiw_message_type);

typedef struct aiw_ticket {
  uint64_t session_id;
  uint32_t ticket_id;
  uint32_t calibration_id;
  uint16_t channels;
  uint64_t min_source_frame_seq;
} aiw_ticket;

typedef struct aiw_result {
  uint64_t session_id;
  uint32_t ticket_id;
  uint32_t calibration_id;
  uint16_t channels;
  uint64_t capture_baseline_seq;
  uint64_t source_frame_seq;
  uint8_t status_flags;
  uint8_t pwm[AIW_MAX_CHANNELS]; /* levels at index channels and beyond are neither sent nor read */
} aiw_result;

typedef struct aiw_ui_session_open {
  uint64_t session_id;
} aiw_ui_session_open;

typedef struct aiw_ui_command {
  uint64_t session_id;
  uint32_t sequence;
  uint8_t button;
} aiw_ui_command;

typedef struct aiw_ui_ack {
  uint64_t session_id;
  uint32_t sequence;
  aiw_ui_ack_status status;
  uint8_t selected_mode;
  uint8_t flags;
  uint32_t remaining_ms;
} aiw_ui_ack;

typedef struct aiw_message {
  aiw_message_type type;
  union {
    aiw_result result;
    aiw_ui_session_open ui_session_open;
    aiw_ui_command ui_command;
    aiw_ui_ack ui_ack;
  } value;
} aiw_message;

/* CRC-16/CCITT-FALSE. A null `data` gives 0xFFFF for length 0, else 0. */
uint16_t aiw_crc16_ccitt_false(const uint8_t* data, size_t length);

/* Encoders: false, with *written 0 and `out` untouched, for a null or invalid
 * message or a capacity below the frame length. */
bool aiw_encode_ticket(const aiw_ticket* ticket, uint8_t* out, size_t capacity, size_t* written);
bool aiw_encode_result(const aiw_result* result, uint8_t* out, size_t capacity, size_t* written);
bool aiw_encode_ui_session_open(const aiw_ui_session_open* open, uint8_t* out, size_t capacity, size_t* written);
bool aiw_encode_ui_command(const aiw_ui_command* command, uint8_t* out, size_t capacity, size_t* written);
bool aiw_encode_ui_ack(const aiw_ui_ack* ack, uint8_t* out, size_t capacity, size_t* written);

/* Decoders: clear `out` first; on refusal it stays all zero except as the
 * UI command and UI ack decoders keep their identifying fields. */
bool aiw_decode_ticket(const uint8_t* packet, size_t length, aiw_ticket* out);
bool aiw_decode_result(const uint8_t* packet, size_t length, aiw_result* out);
bool aiw_decode_ui_session_open(const uint8_t* packet, size_t length, aiw_ui_session_open* out);
bool aiw_decode_ui_command(const uint8_t* packet, size_t length, aiw_ui_command* out);
bool aiw_decode_ui_ack(const uint8_t* packet, size_t length, aiw_ui_ack* out);

/* Any frame the lamp may receive (not a ticket). A null argument or a frame
 * shorter than a header leaves `out` untouched; otherwise `type` names the
 * message tried even when the frame is refused. */
bool aiw_decode_message(const uint8_t* packet, size_t length, aiw_message* out);

/* Layout under the 32-bit ARM EABI, for C and C++ alike. */
FW_PIN_SIZE(aiw_ticket, 32);
FW_PIN_OFFSET(aiw_ticket, ticket_id, 8);
FW_PIN_OFFSET(aiw_ticket, calibration_id, 12);
FW_PIN_OFFSET(aiw_ticket, channels, 16);
FW_PIN_OFFSET(aiw_ticket, min_source_frame_seq, 24);
FW_PIN_SIZE(aiw_result, 168);
FW_PIN_OFFSET(aiw_result, ticket_id, 8);
FW_PIN_OFFSET(aiw_result, calibration_id, 12);
FW_PIN_OFFSET(aiw_result, channels, 16);
FW_PIN_OFFSET(aiw_result, capture_baseline_seq, 24);
FW_PIN_OFFSET(aiw_result, source_frame_seq, 32);
FW_PIN_OFFSET(aiw_result, status_flags, 40);
FW_PIN_OFFSET(aiw_result, pwm, 41);
FW_PIN_SIZE(aiw_ui_session_open, 8);
FW_PIN_SIZE(aiw_ui_command, 16);
FW_PIN_OFFSET(aiw_ui_command, sequence, 8);
FW_PIN_OFFSET(aiw_ui_command, button, 12);
FW_PIN_SIZE(aiw_ui_ack, 24);
FW_PIN_OFFSET(aiw_ui_ack, sequence, 8);
FW_PIN_OFFSET(aiw_ui_ack, status, 12);
FW_PIN_OFFSET(aiw_ui_ack, selected_mode, 13);
FW_PIN_OFFSET(aiw_ui_ack, flags, 14);
FW_PIN_OFFSET(aiw_ui_ack, remaining_ms, 16);
FW_PIN_SIZE(aiw_message, 176);
FW_PIN_OFFSET(aiw_message, value, 8);

#ifdef __cplusplus
}
#endif

#endif
