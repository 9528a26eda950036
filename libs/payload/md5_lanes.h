// MD5 of several independent streams at once, one stream in each lane of a vector register,
// each stream fed piece by piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "payload/md5.h"

namespace payload {

inline constexpr std::size_t md5_max_lanes = 8;

// How many streams one pass of the rounds carries.
enum class Md5Lanes { four = 4, eight = 8 };

// Eight when the processor has AVX2 and the system saves its registers, else four (SSE2,
// which every x64 processor has). Asked of the processor once.
Md5Lanes widest_md5_lanes();

// Feeds pieces[i] to streams[i] for every i (at most md5_max_lanes of each): the same states
// as streams[i].update(pieces[i]) one after the other. Blocks of three or more streams go
// through the lanes together; fewer take the one-lane core, which is faster for them.
void md5_update_lanes(std::span<Md5> streams, std::span<const std::span<const unsigned char>> pieces,
                      Md5Lanes width = widest_md5_lanes());

// One pass of the rounds over `count` blocks of each lane: state[word][lane], and each
// lane's blocks one after the other from blocks[lane]. Four lanes with SSE2; eight with
// AVX2, in a unit of its own, called only when widest_md5_lanes() says eight.
void md5_rounds_x4(std::uint32_t state[4][4], const unsigned char* const blocks[4], std::size_t count);
void md5_rounds_x8(std::uint32_t state[4][8], const unsigned char* const blocks[8], std::size_t count);

}  // namespace payload
