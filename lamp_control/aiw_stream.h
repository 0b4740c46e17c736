// AI wire receive framer: turns the incoming byte stream into decoded
// messages, one byte at a time. It buffers at most one frame, aligns on the
// magic, checks each header before waiting for the rest, decodes complete
// frames with aiw_decode_message and recovers from noise, lost bytes and bad
// frames by dropping one byte and searching for the next magic, so a frame
// that starts inside a corrupted one is still found. At most one message per
// pushed byte. One record per link, used from one thread only.
#ifndef LAMP_CONTROL_AIW_STREAM_H
#define LAMP_CONTROL_AIW_STREAM_H

#include <stdbool.h>
#include <stdint.h>

#include "lamp_control/ai_wire.h"

#define AIW_STREAM_DEFAULT_TIMEOUT_MS 20u

struct aiw_stream {
  uint8_t bytes[AIW_MAX_PACKET_BYTES];  // once aligned, the magic or a prefix of it first
  uint16_t used;
  uint16_t expected_length;  // length announced by the pending header; 0 when none
  uint32_t last_byte_ms;
  uint32_t interbyte_timeout_ms;  // 1..2147483646; 0 marks a record never initialised
  // Counters only grow (modulo 2^32); only aiw_stream_init clears them.
  uint32_t accepted_frames;   // frames decoded and handed out
  uint32_t rejected_headers;  // headers refused, plus bytes pushed out of a full buffer
  uint32_t rejected_frames;   // complete frames that failed to decode
  uint32_t timed_out_frames;  // partial frames dropped for an inter-byte gap
  uint32_t discarded_bytes;   // dropped by resynchronisation, timeout or abort
  uint32_t transport_resets;  // aborts that found a partial frame
  // What the pushes cost, in byte steps (each byte taken, dropped or moved,
  // each byte a decoder reads, and a fixed share per frame checked); only
  // grows, modulo 2^32. A caller that must bound one of its steps stops
  // pushing once that step's share is spent.
  uint32_t work;
  // The CRC register before each buffered byte, from wherever the stream
  // began: before bytes[i] it is crc_prefix[(crc_at + i) % 256], after the
  // last one crc_prefix[(crc_at + used) % 256]. Two entries give the CRC of
  // any frame in the buffer, so a refused candidate costs no second read of
  // its bytes; and the ring's entries stay in place when the buffer's bytes
  // move to its front (crc_at moves instead).
  uint16_t crc_prefix[256];
  uint8_t crc_at;
};

// False, record untouched, for a null stream or a timeout outside
// 1..2147483646; otherwise clears the record and sets the timeout.
bool aiw_stream_init(aiw_stream* stream, uint32_t timeout_ms);
// Drops the partial frame: call whenever the link is known to have lost bytes.
void aiw_stream_abort(aiw_stream* stream);
// True when this byte completed a frame that decoded into *message. On false
// *message holds nothing usable.
bool aiw_stream_push_message(aiw_stream* stream, uint8_t byte, uint32_t now_ms, aiw_message* message);
// Results only: another completed message is consumed and dropped. A null
// `result` refuses without pushing the byte.
bool aiw_stream_push(aiw_stream* stream, uint8_t byte, uint32_t now_ms, aiw_result* result);

#endif
