#include "media/sdp.h"

#include "common/rtsp_vocabulary.h"

#include <cstdint>
#include <locale>
#include <sstream>

std::string BuildSdp(const TAsfHeader& header) {
    using RtspVocabulary::BLANK;
    using RtspVocabulary::LINE_END;
    const TAsfFileProperties& fp = header.file_properties;

    std::ostringstream out;
    // Default floating format (6 significant digits, no trailing zeros) with
    // the classic locale's decimal point, whatever the program's locale.
    out.imbue(std::locale::classic());
    out << "v=0" << LINE_END
        << "o=- 0 0 IN IP4 127.0.0.1" << LINE_END
        << "s=<No Title>" << LINE_END
        << "c=IN IP4 0.0.0.0" << LINE_END
        // Truncating division first: every bitrate below 1000 announces 1.
        << "b=AS:" << fp.max_bitrate / 1000u + 1u << LINE_END
        << "a=maxps:" << fp.min_data_packet_size << LINE_END
        << "t=0 0" << LINE_END
        << "a=control:*" << LINE_END
        << "a=etag:{6698DD82-A3E4-CF96-EB46-3B99216F4F50}" << LINE_END
        << "a=range:npt=" << static_cast<double>(fp.preroll) / 1000.0 << "-"
        << static_cast<double>(fp.play_duration) / 10000000.0 << LINE_END
        << "a=recvonly" << LINE_END
        << "a=reliable" << LINE_END
        << "a=pgmpu:data:application/vnd.ms.wms-hdr.asfv1;base64," << header.header_base64 << LINE_END
        << "m=video 0 RTP/AVP 96" << LINE_END
        << "b=AS:212" << LINE_END
        << "b=X-AV:200" << LINE_END
        << "b=RS:0" << LINE_END
        << "b=RR:0" << LINE_END
        << "a=rtpmap:96 x-asf-pf/1000" << LINE_END
        << "a=control:video" << LINE_END
        << "a=stream:1" << LINE_END
        << "m=audio 0 RTP/AVP 96" << BLANK << LINE_END
        << "b=AS:67" << LINE_END
        << "b=X-AV:63" << LINE_END
        << "b=RS:0" << LINE_END
        << "b=RR:0" << LINE_END
        << "a=rtpmap:96 x-asf-pf/1000" << LINE_END
        << "a=control:audio" << LINE_END
        << "a=stream:2" << LINE_END;
    return out.str();
}
