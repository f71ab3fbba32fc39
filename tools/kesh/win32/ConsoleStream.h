// kesh.exe's standard output and error: UTF-8 text shown right on a
// console (WriteConsoleW) and written as the UTF-8 bytes themselves to a
// pipe or a file. Owns its buffer, not the handle; raises nothing.
#pragma once

#include <stddef.h>

#include <streambuf>
#include <string>

class TConsoleBuffer : public std::streambuf {
public:
  // `standardHandle` is STD_OUTPUT_HANDLE or STD_ERROR_HANDLE.
  explicit TConsoleBuffer(unsigned long standardHandle);
  ~TConsoleBuffer() override;

protected:
  int_type overflow(int_type character) override;
  int sync() override;

private:
  void Flush();
  void WriteConsoleText();

  void* Handle;         // the standard handle, not owned
  bool IsConsole;       // a console takes UTF-16; anything else the bytes
  char Buffer[4096];
  std::string Pending;  // on a console: the start of a character cut at a flush
};
