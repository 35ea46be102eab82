#ifndef KESTROVIA_MEDIA_SDP_H
#define KESTROVIA_MEDIA_SDP_H

#include "engine/asf/asf_header.h"

#include <string>

// The session description of a DESCRIBE answer, built from the file's parsed
// ASF header (the download task's asf_header_ once the task has read its
// header and index; the caller checks that). Every line ends with "\r\n".
// The media blocks are fixed: one video and one audio stream whatever the
// file holds, since the player asks for both tracks by these control names.
std::string BuildSdp(const TAsfHeader& header);

#endif
