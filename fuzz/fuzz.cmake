# The frame sources again, instrumented for the fuzzer, and the fuzz target.
set(BRAXEL_FUZZ_SANITIZERS address,undefined)

add_library(braxel_frame_fuzz STATIC
  ${PROJECT_SOURCE_DIR}/src/frame/block_crc.cpp
  ${PROJECT_SOURCE_DIR}/src/frame/frame_writer.cpp)
target_include_directories(braxel_frame_fuzz PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(braxel_frame_fuzz PRIVATE ${BRAXEL_WARNINGS}
  -fsanitize=fuzzer-no-link,${BRAXEL_FUZZ_SANITIZERS}
  -fno-omit-frame-pointer -fno-sanitize-recover=all)

add_executable(frame_writer_fuzz ${PROJECT_SOURCE_DIR}/fuzz/frame_writer_fuzz.cpp)
target_link_libraries(frame_writer_fuzz PRIVATE braxel_frame_fuzz)
target_compile_options(frame_writer_fuzz PRIVATE ${BRAXEL_WARNINGS}
  -fsanitize=fuzzer,${BRAXEL_FUZZ_SANITIZERS}
  -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_link_options(frame_writer_fuzz PRIVATE -fsanitize=fuzzer,${BRAXEL_FUZZ_SANITIZERS})
