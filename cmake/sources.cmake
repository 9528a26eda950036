# Every source file of vantoria, by what it is part of. The build files take their lists
# from here; a new file is added to the list it belongs to.
set(repo_dir ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH repo_dir)
set(payload_dir ${repo_dir}/libs/payload)
set(windows_dir ${repo_dir}/libs/windows)
set(launcher_dir ${repo_dir}/libs/launcher)
set(pack_dir ${repo_dir}/tools/pack)
# Includes name their room: "payload/bin_reader.h", "windows/win.h", "launcher/messages.h",
# "pack/progress.h".
set(vantoria_include_dirs ${repo_dir}/libs ${repo_dir}/tools)

# What the launcher and the packer agree on: the image, its reader and writer, the headers
# of an executable, MD5, text and names. Compiled into both, and natively for the tests.
# Header-only among them: byte_order.h, fields in either byte order and the bounded cursor
# that every reader and writer of such fields uses; escapes.h, what a message shows of each
# character of a text, for both programs' forms; payload_format.h, the image's byte layout;
# failure.h, failures as values; unique_resource.h, the one owner type; ascii.h, ASCII letter
# case; io_limits.h, the limits of file reads and writes; md5_lanes_kernel.h, the MD5 rounds
# over the lanes of a vector type, for the two widths.
set(payload_sources
  bin_reader.cpp        # the payload reader and the name checks
  cpu_features_gnu.cpp  # what the processor can do beyond the x64 baseline (AVX2)
  debug_form.cpp        # quoting values inside the launcher's messages
  launcher_settings.cpp # the install folder's name and the launch settings, beside the payload
  long_path.cpp         # the extended-length form of long paths
  md5.cpp               # MD5 and its hexadecimal form
  md5_lanes.cpp         # MD5 of up to eight streams at once: the four-lane rounds and the choice of width
  md5_lanes_avx2.cpp    # the eight-lane rounds, built with AVX2
  path.cpp              # separators, components and the path join
  payload_writer.cpp    # the bytes of a payload image, for the packer
  pe_headers.cpp        # the headers of an executable, the payload section
  start_record.cpp      # the fast start's record of the files it saw
  stream_decoder.cpp    # decoding a Brotli stream into the caller's buffers
  utf.cpp               # UTF-8 / UTF-16
  versions.cpp          # side-by-side versions: their folders' names and marker
  windows_names.cpp     # names Windows takes for devices
)
list(TRANSFORM payload_sources PREPEND ${payload_dir}/)
# Only this unit may hold AVX2 instructions; its function runs after the processor was asked.
set_source_files_properties(${payload_dir}/md5_lanes_avx2.cpp PROPERTIES COMPILE_OPTIONS -mavx2)

# The launcher's portable logic: compiled for Windows into the launcher and natively for the
# unit tests and the fuzzers.
set(launcher_portable_sources
  buffer_pool.cpp       # the run's memory for the buffers of one entry at a time
  command_line.cpp      # splitting the command line, the launch modes
  console_control.cpp   # the console's control events while the program runs
  content_check.cpp     # decoded content against its digest
  decompress.cpp        # decoding one entry's Brotli stream
  fatal_report.cpp      # the text of the fatal error report
  in_flight.cpp         # the bound on decoded bytes held ahead of the main thread
  launch_args.cpp       # the launched program's command line and environment block, templates filled in
  launch_checks.cpp     # launches refused: batch-file arguments, overlong command lines
  new_folders.cpp       # the folders a run has made, and the names it put in them
  one_line.cpp          # system texts joined into one line
  product_name.cpp      # the product name of a version resource, the progress window's title
  remove_tree.cpp       # the clean-reinstall walk and its per-item decisions
)
list(TRANSFORM launcher_portable_sources PREPEND ${launcher_dir}/)
set(portable_sources ${payload_sources} ${launcher_portable_sources})

# The Windows code both programs use: owners of handles and modules (win.h, header-only),
# long paths handed to the file system.
set(windows_sources
  long_path_win.cpp     # file_system_path
)
list(TRANSFORM windows_sources PREPEND ${windows_dir}/)

# The launcher's Windows layer: with the shared Windows code, the only files of the
# launcher that call the Win32 API (their helpers in the header-only launcher/win.h).
set(launcher_windows_sources
  allocation_win.cpp    # operator new that reports a failed allocation
  brotli_dictionary_win.cpp # the decoder's dictionary, decoded from its compressed copy
  command_line_win.cpp  # read_arguments
  digest_window_win.cpp # the digest test of up to eight entries at once, results in image order
  fail_fast_gnu_win.cpp # the fail-fast end, in GCC's spelling
  fast_start_win.cpp    # the fast start's record and folder listings
  fresh_file_win.cpp    # files written beside their names and moved over them
  install_dir_win.cpp   # the local application-data folder
  launch_win.cpp        # launch_program
  library_failures_win.cpp # the C++ library's misuse reports as fatal errors
  messages_win.cpp      # the standard streams and fatal_error
  payload_win.cpp       # the payload section of the launcher's own module
  progress_window_win.cpp # the opt-in progress window, driven from the extraction's loops
  remove_tree_win.cpp   # the clean-reinstall removal
  side_by_side_win.cpp  # version folders: made and held, filled from the others, the unused removed
  system_library_win.cpp # System32 DLLs, with or without the search flags
  win_errors_win.cpp    # Windows error descriptions
  work_ahead_win.cpp    # threads that hash and decode entries ahead of the main thread
  write_entry_win.cpp   # bringing one file up to date
)
list(TRANSFORM launcher_windows_sources PREPEND ${launcher_dir}/)

# The launcher's entry point; the packer adds the payload to the built executable.
set(launcher_main_sources ${launcher_dir}/main.cpp)

# What stands in for the Windows layer in native builds.
set(host_stand_in_sources ${launcher_dir}/messages_host.cpp ${launcher_dir}/brotli_dictionary_host.cpp
  ${launcher_dir}/progress_window_host.cpp)

# The packer's own units, and the part of the portable logic it uses. The launcher it
# carries comes in through launcher_stub_gnu.s.in (cmake/launcher_stub.cmake). Header-only
# among them: command_failure.h, how a command ends that did not succeed.
set(packer_own_sources
  case_fold.cpp          # Unicode simple case folding
  compression.cpp        # one file into its stream and its digest
  encoder_memory.cpp     # how many encoders fit in the memory the packer may use
  extract_paths.cpp      # where unpacked entries land
  file_io.cpp            # whole reads and writes over the file layer
  held_streams.cpp       # finished streams waiting for their turn, in memory or spilled
  image_contents.cpp     # --list, --verify, --extract
  image_output.cpp       # the output opened, the image written into it, bare or as a launcher, and committed
  image_writing.cpp      # every file compressed on all cores, written in image order
  json_text.cpp          # the JSON document of --list --json
  launcher_resources.cpp # the requested resources as a section of the launcher
  launch_target.cpp      # whether Windows can start the target
  mapped_file.cpp        # a file mapped for reading
  name_collisions.cpp    # paths Windows takes for one file
  output_file.cpp        # where the output may not be written
  pack_command.cpp       # the pack command's run, and --embed
  pack_command_line.cpp  # the packer's options
  pack_config.cpp        # the config file's keys as options
  pack_names.cpp
  pack_report.cpp        # the timings file, closing line and notes of a pack run
  pe_image.cpp           # adding sections to the launcher's executable
  prepared_launcher.cpp  # the carried launcher with the icon, properties and settings asked for
  program_resources.cpp  # a linked program given an icon and file properties (the Windows packer's own)
  process.cpp            # the arguments from UTF-16
  progress.cpp           # progress and closing lines
  resource_section.cpp   # icon and version resources, the section's layout
  source_tree.cpp        # the folder opened and walked, its names, the launch target
  used_options.cpp       # the options a run packs with, and what they refuse
  work_order.cpp         # which file the compressing threads take first
)
list(TRANSFORM packer_own_sources PREPEND ${pack_dir}/)
# What touches files and the process, one set for each kind of system.
set(packer_posix_sources
  extract_folder_posix.cpp # the folder --extract writes into, walked without following links
  file_io_posix.cpp      # file access, scratch files, mapping
  folder_walk_posix.cpp  # what the walk of the folder asks of the file system
  open_beneath.cpp       # reads that stay below the folder
  output_file_posix.cpp  # the temporary file of the output and of each extracted file
  process_posix.cpp      # streams, allocator, processors, memory, CPU time, the command line
)
list(TRANSFORM packer_posix_sources PREPEND ${pack_dir}/)
set(packer_windows_sources
  extract_folder_win.cpp
  file_io_win.cpp
  folder_walk_win.cpp
  open_beneath_win.cpp
  output_file_win.cpp
  process_win.cpp
)
list(TRANSFORM packer_windows_sources PREPEND ${pack_dir}/)
list(APPEND packer_windows_sources ${windows_sources})
set(packer_library_sources ${packer_own_sources} ${payload_sources})
set(packer_main_sources ${pack_dir}/vantoria_pack.cpp)
# The build step that gives the Windows packer its own icon and file properties.
set(program_resources_main_sources ${pack_dir}/program_resources_main.cpp)

# Native unit tests (GoogleTest, with sanitizers), one per unit.
set(unit_test_sources
  bin_reader_names_test.cpp
  bin_reader_test.cpp
  byte_order_test.cpp
  buffer_pool_test.cpp
  case_fold_test.cpp
  command_line_test.cpp
  console_control_test.cpp
  content_check_test.cpp
  debug_form_test.cpp
  extract_paths_test.cpp
  file_io_test.cpp
  folder_walk_test.cpp
  decompress_test.cpp
  encoder_memory_test.cpp
  held_streams_test.cpp
  image_contents_test.cpp
  image_output_test.cpp
  in_flight_test.cpp
  json_text_test.cpp
  launch_args_test.cpp
  launch_checks_test.cpp
  launch_target_test.cpp
  launcher_resources_test.cpp
  launcher_settings_test.cpp
  long_path_test.cpp
  mapped_file_test.cpp
  md5_lanes_test.cpp
  md5_test.cpp
  name_collisions_test.cpp
  new_folders_test.cpp
  one_line_test.cpp
  open_beneath_test.cpp
  output_file_test.cpp
  pack_command_test.cpp
  pack_command_line_test.cpp
  pack_config_test.cpp
  pack_names_test.cpp
  path_test.cpp
  pe_headers_test.cpp
  pe_image_test.cpp
  prepared_launcher_test.cpp
  program_resources_test.cpp
  process_test.cpp
  product_name_test.cpp
  payload_writer_test.cpp
  progress_test.cpp
  remove_tree_test.cpp
  resource_section_test.cpp
  source_tree_test.cpp
  start_record_test.cpp
  stream_decoder_test.cpp
  unique_resource_test.cpp
  utf_test.cpp
  versions_test.cpp
  windows_names_test.cpp
  work_order_test.cpp
)
list(TRANSFORM unit_test_sources PREPEND ${repo_dir}/tests/unit/)

# Benchmarks (Google Benchmark), each a program of its own.
set(benchmark_sources
  ${repo_dir}/bench/decompress_bench.cpp
  ${repo_dir}/bench/md5_bench.cpp
  ${repo_dir}/bench/parse_bench.cpp
)

# Small Windows programs the end-to-end tests drive the launcher with; the C++ ones use
# the portable logic.
set(windows_test_program_sources
  ${repo_dir}/tests/win/close_window.c # asks a window of a title to close, as its close button does
  ${repo_dir}/tests/win/ctrl_c.c      # raises Ctrl+C on its console and lives through it
  ${repo_dir}/tests/win/holder.c
  ${repo_dir}/tests/win/io_floor.c    # the floor instrument of the whole-run benchmarks
  ${repo_dir}/tests/win/known_folder.c # the shell's lookup alone, for the warm-start benchmark
  ${repo_dir}/tests/win/library_misuse.cpp # the C++ library's misuse reports, with the launcher's layer
  ${repo_dir}/tests/win/noop.c
  ${repo_dir}/tests/win/probe.c
  ${repo_dir}/tests/win/resource_probe.c
  ${repo_dir}/tests/win/runner.c
  ${repo_dir}/tests/win/share_holder.c
  ${repo_dir}/tests/win/side_by_side.c
  ${repo_dir}/tests/win/split_peer.cpp
  ${repo_dir}/tests/win/system_library_check.cpp
  ${repo_dir}/tests/win/version_probe.c # says which version it runs and sees; stays running on request
)

# libFuzzer targets (fuzz/CMakeLists.txt), each with its seed corpus in fuzz/corpus/<name>.
set(fuzz_target_sources
  ${repo_dir}/fuzz/argument_encoder_fuzz.cpp
  ${repo_dir}/fuzz/bin_reader_fuzz.cpp
  ${repo_dir}/fuzz/command_line_fuzz.cpp
  ${repo_dir}/fuzz/decompress_fuzz.cpp
  ${repo_dir}/fuzz/pe_headers_fuzz.cpp
  ${repo_dir}/fuzz/resource_section_fuzz.cpp
  ${repo_dir}/fuzz/start_record_fuzz.cpp
)
