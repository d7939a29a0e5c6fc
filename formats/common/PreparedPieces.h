#pragma once

#include <algorithm>

namespace quenvale::formats
{
// A block longer than the one the processor was prepared for (offline
// bounces, hosts after a buffer change, LV2 and CLAP hosts that send more
// than they announced) runs as consecutive pieces of at most `capacity`
// samples: piece (offset, length) for each, in order. A capacity of 0 or
// less means no limit. Audio thread; allocates nothing.
template <typename Piece>
void forEachPreparedPiece (int total, int capacity, Piece&& piece)
{
    if (capacity <= 0)
        capacity = total;

    for (int offset = 0; offset < total; offset += capacity)
        piece (offset, std::min (capacity, total - offset));
}
} // namespace quenvale::formats
