#ifndef KESTROVIA_COMMON_RTSP_VOCABULARY_H
#define KESTROVIA_COMMON_RTSP_VOCABULARY_H

// The RTSP texts that the message writer, the session and the session
// description share. They are constant arrays, so they exist before any code
// runs and every user sees the one definition.
//
// Header names are stored and compared exactly as written here, letter case
// included: the request parser looks its own "Content-Length" up with these
// letters, and a peer that writes "Content-length" names another header.
namespace RtspVocabulary {

inline constexpr char BLANK[] = " ";
inline constexpr char LINE_END[] = "\r\n";

inline constexpr char HEADER_ACCEPT[] = "Accept";
inline constexpr char HEADER_BLOCKSIZE[] = "Blocksize";
inline constexpr char HEADER_CONTENT_LENGTH[] = "Content-Length";
inline constexpr char HEADER_CONTENT_TYPE[] = "Content-Type";
inline constexpr char HEADER_CSEQ[] = "CSeq";
inline constexpr char HEADER_DATE[] = "Date";
inline constexpr char HEADER_RANGE[] = "Range";
inline constexpr char HEADER_RTP_INFO[] = "RTP-Info";
inline constexpr char HEADER_SERVER[] = "Server";
inline constexpr char HEADER_SESSION[] = "Session";
inline constexpr char HEADER_TRANSPORT[] = "Transport";

} // namespace RtspVocabulary

#endif
