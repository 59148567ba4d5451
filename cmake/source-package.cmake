# CPack's source package (package_source, CPackSourceConfig.cmake) takes the source folder as it
# lies: none of what the builds, Git, Debian's packaging or an editor leave in it goes in. The
# release's source tarball is packaging/source-tarball's, of the committed files alone.
foreach(dir SOURCE BINARY)
  string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" QUORSEL_ESCAPED_${dir}_DIR "${PROJECT_${dir}_DIR}")
endforeach()
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-working-tree")
set(CPACK_SOURCE_IGNORE_FILES
    "^${QUORSEL_ESCAPED_BINARY_DIR}/"
    "^${QUORSEL_ESCAPED_SOURCE_DIR}/build/"
    "^${QUORSEL_ESCAPED_SOURCE_DIR}/obj-"
    "^${QUORSEL_ESCAPED_SOURCE_DIR}/debian/"
    "/\\\\.git/" "/\\\\.git$" "/\\\\.pc/" "~$" "\\\\.swp$")
