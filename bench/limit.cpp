/* The limit's decoding: the setup program's LZMA stream decoded in-process
   by the loader's own liblzma build, from memory into a fresh buffer of
   the program's size, in one call, as fast as this design can decode it.
   Usage: limit STREAM SIZE RESULTS. STREAM holds the 5-byte stream header
   and the raw data; the seconds from the decoder's start to the last byte
   (QueryPerformanceCounter) are appended to RESULTS as one line. Exits 1
   when the stream does not decode to SIZE bytes. */

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>

/* The whole file in memory, read before the clock starts. */
static BYTE* ReadWholeFile(const char* path, DWORD* size) {
  const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return NULL;
  *size = GetFileSize(file, NULL);
  BYTE* bytes = static_cast<BYTE*>(malloc(*size ? *size : 1));
  DWORD read = 0;
  if (bytes && !(ReadFile(file, bytes, *size, &read, NULL) && read == *size)) {
    free(bytes);
    bytes = NULL;
  }
  CloseHandle(file);
  return bytes;
}

/* Decodes `size` bytes; false when the stream is refused or ends early. */
static bool Decode(const BYTE* stream, DWORD streamSize, DWORD size) {
  if (streamSize < 5) return false;
  lzma_options_lzma options = {};
  options.dict_size = stream[1] | stream[2] << 8 | stream[3] << 16 | DWORD(stream[4]) << 24;
  options.lc = stream[0] % 9;
  options.lp = stream[0] / 9 % 5;
  options.pb = stream[0] / 45;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, NULL}};
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&decoder, filters) != LZMA_OK) return false;
  BYTE* output = static_cast<BYTE*>(VirtualAlloc(NULL, size ? size : 1, MEM_COMMIT, PAGE_READWRITE));
  decoder.next_in = stream + 5;
  decoder.avail_in = streamSize - 5;
  decoder.next_out = output;
  decoder.avail_out = size;
  lzma_ret result = LZMA_OK;
  while (output && decoder.avail_out > 0 && result == LZMA_OK)
    result = lzma_code(&decoder, LZMA_RUN);
  const bool whole = output && decoder.avail_out == 0 && (result == LZMA_OK || result == LZMA_STREAM_END);
  lzma_end(&decoder);
  return whole;
}

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  DWORD streamSize = 0;
  BYTE* stream = ReadWholeFile(argv[1], &streamSize);
  if (!stream) return 1;
  const DWORD size = strtoul(argv[2], NULL, 10);
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const bool whole = Decode(stream, streamSize, size);
  QueryPerformanceCounter(&end);
  if (!whole) return 1;
  FILE* results = fopen(argv[3], "a");
  if (!results) return 1;
  fprintf(results, "%.6f\n", double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart));
  return fclose(results) == 0 ? 0 : 1;
}
