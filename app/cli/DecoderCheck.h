// Whether the codec that a recording's frames need can be had, asked before
// anything is written: a conversion whose every frame would fail to decode
// must not end in a file of black pictures.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// True when the codec library gives a decoder for frames of this record
// codec ("MJPG", "MP42" or 201). Otherwise false with a message naming the
// codec, the engine library it needs and the places searched for it.
// Call between KVX_CodecInit and KVX_CodecClose.
bool CheckDecoderFor(std::uint32_t recordCodec, std::string& message);

}  // namespace cli
