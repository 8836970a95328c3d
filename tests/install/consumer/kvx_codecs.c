/* A program of someone else's, built against the installed codec library
 * (through pkg-config or find_package): lists the codec table and decodes
 * nothing. Exit 0 when the library opened its families. */
#include <stdio.h>

#include <KvxCodec.h>

static int Print(const char* name, void* user) {
  (void)user;
  printf("%s\n", name);
  return 1;
}

int main(void) {
  if (KVX_CodecInit() != CODEC_OK) {
    fprintf(stderr, "KVX_CodecInit registered no codec\n");
    KVX_CodecClose();
    return 1;
  }
  const int32_t count = KVX_EnumCodec(Print, NULL);
  KVX_HANDLE mjpg = KVX_AcquireCodec4CC(KVX_FOURCC('M', 'J', 'P', 'G'), CODEC_MODE_DECODE);
  printf("%d codecs; MJPG %s\n", (int)count, mjpg != NULL ? "decodes" : "is missing");
  KVX_ReleaseCodec(mjpg);
  KVX_CodecClose();
  return mjpg != NULL ? 0 : 1;
}
