/* Put before libjpeg's own jpeglib.h in the Windows build. JUCE's JPEG reader includes it
   inside a namespace of its own, after <windows.h>: libjpeg's jconfig.h then leaves out its
   `boolean`, leaving it to rpcndr.h's global one (unsigned char, as the library's), which
   the reader takes from its namespace. */
#if defined(__RPCNDR_H__)
typedef ::boolean boolean;
#endif
#include_next <jpeglib.h>
