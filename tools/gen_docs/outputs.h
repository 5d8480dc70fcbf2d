// The generated files: the manual page kestrova(1) and the completion scripts of bash, zsh
// and fish, each as the text of one file.
#pragma once

#include <string>
#include <vector>

#include "model.h"

namespace ks::gendocs {

std::string ManPage(const std::vector<Command>& commands);
std::string BashCompletion(const std::vector<Command>& commands);
std::string ZshCompletion(const std::vector<Command>& commands);
std::string FishCompletion(const std::vector<Command>& commands);

}  // namespace ks::gendocs
