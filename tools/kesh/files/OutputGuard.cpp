// An output is the input when the two paths name one place (on Windows
// also through case, short names, the \\?\ form and trailing dots) or when
// both open the same file (hard and symbolic links).

#include "tools/kesh/files/OutputGuard.h"

#include <utility>

TOutputGuard::TOutputGuard(const std::string& out, std::string named, std::string written)
    : Out(out), Named(std::move(named)), Written(std::move(written)), Identity(IdentityOf(out)) {}

void TOutputGuard::Check(const std::string& input, const std::string& role) const {
  const bool samePath = IsSamePath(input, Out);
  const bool sameFile = Identity && IdentityOf(input) == Identity;
  if (samePath || sameFile)
    throw EFileRefused(Named + " is also " + role + " (" + input +
                       (samePath ? "" : ", the same file") + "): " + Written +
                       " would replace it; name another output file");
}
