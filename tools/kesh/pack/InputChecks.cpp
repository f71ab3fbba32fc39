// A program is judged by its PE headers alone, the way CreateProcess first
// looks at a file; the loader by its offset table resource and its data
// directory entry 4, since packing writes one and signing the other.

#include "tools/kesh/pack/InputChecks.h"

#include <stdexcept>

#include "data/Struct.h"
#include "support/MemoryFile.h"
#include "tools/HexText.h"
#include "tools/kesh/pack/Pack.h"
#include "tools/kesh/pe/PeImage.h"
#include "tools/kesh/pe/PeSignature.h"

namespace {

constexpr uint16_t MachineI386 = 0x014C;
constexpr uint16_t MachineAmd64 = 0x8664;
constexpr uint16_t MachineArm64 = 0xAA64;
constexpr uint16_t ExecutableImage = 0x0002;  // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint16_t DllImage = 0x2000;         // IMAGE_FILE_DLL


// Why a file is no PE image, the way Windows first looks at one; empty when
// it has the DOS header and the "PE" header it points to.
std::string NotPeReason(const TPeHeaders& headers) {
  switch (headers.Fault) {
    case TPeFault::None: return "";
    case TPeFault::NoDosHeader:
    case TPeFault::NoMz: return "it does not begin with \"MZ\"";
    case TPeFault::NoPeHeader:
    case TPeFault::NoPeSignature: break;
  }
  return "no \"PE\" header where its DOS header points (offset " +
         std::to_string(headers.PeOffset) + ")";
}

TPeHeaders FileHeaderOf(const std::vector<uint8_t>& image) {
  TMemoryFile file(image);
  return ReadPeFileHeader(file);
}

const char NotPe[] = " is not a Windows program (a PE executable): ";

}  // namespace

void CheckSetupProgram(const std::vector<uint8_t>& program, const std::string& name,
                       std::vector<TPackWarning>& warnings) {
  const auto refuse = [&name](const std::string& why) { throw EPackFailure(name + ": " + why); };
  if (program.empty()) refuse("the setup program is empty");
  const std::string notPe = std::string("the setup program") + NotPe;
  const TPeHeaders headers = FileHeaderOf(program);
  const std::string reason = NotPeReason(headers);
  if (!reason.empty()) refuse(notPe + reason);
  const uint16_t machine = headers.Machine;
  if (headers.Characteristics & DllImage) refuse("the setup program is a DLL, not a program");
  if (!(headers.Characteristics & ExecutableImage))
    refuse(notPe + "its header does not mark it as an executable image");
  if (machine == MachineAmd64 || machine == MachineArm64)
    warnings.push_back(TPackWarning{
        name, 0,
        std::string("the setup program is a 64-bit ") + (machine == MachineAmd64 ? "x64" : "ARM64") +
            " program: 32-bit Windows cannot start it (a 32-bit x86 one starts everywhere)"});
  else if (machine != MachineI386)
    refuse("the setup program's machine type " + HexNumber(machine, 4) +
           " is not one Windows on a PC starts (x86 0x014C, x64 0x8664, ARM64 0xAA64)");
}

void CheckLoader(const std::vector<uint8_t>& loader, const std::string& name) {
  const std::string reason = NotPeReason(FileHeaderOf(loader));
  if (!reason.empty())
    throw EPackFailure(name + ": the loader" + NotPe + reason +
                       ": give the Kesh Setup loader, setupldr.exe");
  std::vector<uint64_t> tables;
  try {
    tables = FindOffsetTable(loader, name);
  } catch (const std::runtime_error& error) {
    throw EPackFailure(std::string(error.what()) + ": it is not a Kesh Setup loader");
  }
  for (uint64_t at : tables)
    for (uint64_t i = TLoaderOffsetTable::VersionOffset; i < TLoaderOffsetTable::Size; ++i)
      if (loader[at + i] != 0)
        throw EPackFailure(name +
                           ": already carries installer data (its offset table is "
                           "filled in): pack with the loader itself, setupldr.exe");
  TPeSignature signature;
  TMemoryFile file(loader);
  try {
    ReadPeSignature(file, 0, signature);
  } catch (const std::runtime_error&) {
    // A damaged table is still a table; Present says whether there is one.
  }
  if (signature.Present)
    throw EPackFailure(name +
                       ": is signed (it has a certificate table), and packing "
                       "would break the signature: pack with the unsigned loader "
                       "and sign the installer afterwards");
}
