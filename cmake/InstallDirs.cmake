# Where the suite goes when installed, relative to the prefix; the build tree has the same
# layout under build/, so a program finds its companions the same way in both.
include(GNUInstallDirs)
set(LT_INSTALL_DRIVERDIR lib/linetap CACHE STRING
    "Where the driver files (VANTOF16, VANTOF08) are installed, relative to the prefix")
set(LT_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/linetap)
set(LT_INSTALL_COMPLETIONDIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# xios-host looks for a driver named without a path here, from its own directory.
file(RELATIVE_PATH LT_DRIVERDIR_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR}
    /prefix/${LT_INSTALL_DRIVERDIR})
