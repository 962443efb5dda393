// The standard mnemonics of WFDB annotation codes (N normal beat, V ventricular premature beat,
// A atrial premature beat, | isolated QRS-like artefact, + rhythm change, ...), as the PhysioNet
// tools print them.
#ifndef RHEO_CLI_ANNOTATION_CODES_H
#define RHEO_CLI_ANNOTATION_CODES_H

#include <string>

// The mnemonic of code; "[code]" for a code without one.
std::string AnnotationMnemonic(int code);
// The code of a mnemonic ("N" 1, "V" 5, ...); -1 for none.
int AnnotationCode(const std::string& mnemonic);

#endif  // RHEO_CLI_ANNOTATION_CODES_H
