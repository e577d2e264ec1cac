/*
 * Constants of the signature container shared by everything that writes or
 * reads signatures: the engine, the signature reader, vxsig and the
 * recognition service. Changing any value makes old signatures unreadable, so
 * they are fixed for the life of the format.
 *
 * Plain C so that the engine (linked as C, without the C++ runtime) and the
 * C++ code of the service include the same header.
 */
#ifndef VXPRINT_FORMAT_H
#define VXPRINT_FORMAT_H

#include <stdint.h>

#define VXPRINT_CONTAINER_MAGIC UINT32_C(0x789abc05)
#define VXPRINT_CONTAINER_FLAGS UINT32_C(0xB0000002)
#define VXPRINT_CONTAINER_VERSION UINT32_C(0x00080006)
#define VXPRINT_CONTAINER_HEADER_SIZE 32u

/* Seed of the 64-bit scrambling state, reset for every signature. */
#define VXPRINT_SCRAMBLE_SEED UINT64_C(0xDC041C117C740689)
/* Clocks of the scrambling state per draw. */
#define VXPRINT_SCRAMBLE_CLOCKS_PER_DRAW 13
/* First word of the block before scrambling; a reader checks it after descrambling. */
#define VXPRINT_BLOCK_MARKER UINT32_C(0x79A6B7E6)
/* The salt word is the millisecond tick XOR this mask. */
#define VXPRINT_SALT_MASK UINT32_C(0x462C8528)
/* The length check word is B XOR this constant. */
#define VXPRINT_HEADER_CHECK UINT32_C(0x0127CD9B)

/* Payload layout inside the block: a root header, then chunks, each with a
 * 24-byte header (id, type, data size, three zero words). */
#define VXPRINT_ROOT_TYPE UINT32_C(0x40000000)
#define VXPRINT_ROOT_HEADER_SIZE 24u
#define VXPRINT_CHUNK_HEADER_SIZE 24u

/* The header chunk: a 24-byte record of six words. */
#define VXPRINT_HEADER_CHUNK_ID UINT32_C(0x0909930A)
#define VXPRINT_HEADER_CHUNK_TYPE UINT32_C(0x50000001)
#define VXPRINT_HEADER_RECORD_SIZE 24u
#define VXPRINT_HEADER_RECORD_MARK UINT32_C(0xDEADBEEF) /* word 0; word 1: sample count */
#define VXPRINT_HEADER_RECORD_WORD3 UINT32_C(0x0000FECE)
#define VXPRINT_HEADER_RECORD_WORD5 UINT32_C(0x41F00000) /* the bit pattern of 30.0f */

/* One landmark stream chunk per band, id 0, type base + band. */
#define VXPRINT_BAND_COUNT 3
#define VXPRINT_BAND_CHUNK_TYPE_BASE UINT32_C(0x60030040)
/* Stream items are 5 bytes; this first byte marks a time escape. */
#define VXPRINT_STREAM_ITEM_SIZE 5u
#define VXPRINT_STREAM_TIME_ESCAPE 0xFFu
/* Landmarks are chosen per window of this many frames (frame t is in window
   t / VXPRINT_WINDOW_FRAMES), at most VXPRINT_LANDMARKS_PER_WINDOW per band. */
#define VXPRINT_WINDOW_FRAMES 250
#define VXPRINT_LANDMARKS_PER_WINDOW 24

#endif
