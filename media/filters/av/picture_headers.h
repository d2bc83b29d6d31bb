#pragma once
// What a compressed picture's own headers say, read without decoding it:
// whether other pictures refer to it, and whether its stream may code a
// picture as two fields in packets of their own.
#include <cstdint>

#include "media/filters/av/grid_skipper.h"

namespace media::av {

// Whether an MPEG-2 packet holds a field picture: its picture coding
// extension says so (picture_structure other than a frame). Read up to the
// first slice.
bool Mpeg2FieldPicture(const uint8_t* data, int size);

// Whether a sequence parameter set (its payload after the unit header)
// lets pictures be coded as separate fields, each one a packet of its own
// (frame_mbs_only_flag 0). One that cannot be read counts as such.
bool H264FieldsPossible(const uint8_t* data, int size);

// Whether the first slice in an H.264 packet belongs to a picture others
// refer to (nal_ref_idc), from units given by length (`lengthBytes`) or
// after start codes (0). A sequence parameter set on the way that allows
// field pictures sets `fields`.
GridSkipper::Use H264PictureUse(const uint8_t* data, int size, int lengthBytes, bool* fields);

// A decoder configuration (avcC record or start-coded units): the length
// field size of its packets' units (0: start codes), and `fields` set when
// a sequence parameter set allows field pictures.
void H264Configuration(const uint8_t* extra, int size, int* lengthBytes, bool* fields);

}  // namespace media::av
