# Tests the Windows build does not run under wine, each group with its reason: ctest leaves
# them out (CTestCustom.cmake) and names them with the reason at the end of the run. A reason
# holds no semicolon or backslash: it is read back as an element of a CMake list.
kestrova_left_out(
  "runs /usr/bin/oathtool, a Linux program, which wine finds on the Z: drive but cannot run as a child with pipes (the run hangs) (the Linux suite keeps this cross-check)"
  OTPCode.MatchesOathtool)
kestrova_left_out(
  "reads permission bits (mode 0600/0700/0755, chmod), where Windows keeps an access list (the Linux suite keeps it)"
  SaveTest.ConfigBytesAndModes
  SaveTest.ExistingDirectoryKeepsItsMode
  Session.ANewSessionGivesBackTheUserKey
  Sync_.FirstSyncIsFullAndStoresTheWholeCache
  Sync.FirstThenIncremental)
kestrova_left_out(
  "reads back the access lists of files, which wine does not keep (it makes one up from the Unix permission bits)"
  FsWindows.OwnerOnlyFilesAndDirectories)
kestrova_left_out(
  "trust through SSL_CERT_FILE / SSL_CERT_DIR is OpenSSL's, and the Windows build's libcurl uses Schannel and the system certificate store"
  ServiceTLS.TrustsTheCertificateFileNamedInTheEnvironment
  ServiceTLS.TrustsAHashedCertificateDirectory)
kestrova_left_out(
  "asserts the POSIX forms (\"/\"-joined state paths, the home directory from HOME, strerror texts), where Windows joins with a backslash, takes the profile directory and words its errors as Windows does (the Linux suite keeps it)"
  DirTest.FromEnvironment
  OpenTest.Paths
  OpenTest.BadFileFailsWithPath
  KeysDirText.HomeRelativeOrOwnPath
  ReadImportFiles.DirectoryAndLimits
  ReadJSONTest.MissingFileIsNotExist
  LockTest.RemovesTheSessionFile
  SaveTest.FailedRenameRemovesTheTemporaryFile
  SaveTest.FailedDirectoryCreationIsReturned)
kestrova_left_out(
  "on Windows ssh-agent is refused before its flags are read, so --help gives the refusal (which the same test checks) instead of the Linux help"
  Dispatch.SSHAgentHelpAndPlatformText)
kestrova_left_out(
  "wine's Schannel accepts any server certificate (an unknown CA, another name), so a client not given the test CA still connects, where Windows' own Schannel refuses it"
  Login.OverTLS)
