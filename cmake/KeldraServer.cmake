# The synthesis server as a static library, built from the source tree that
# scripts/setup unpacks into the cache, with the 24 standard unit-generator groups
# compiled in. The server's own audio drivers and its library start-up are left out:
# keldra_server_hooks (processor/CMakeLists.txt) supplies both, and this library links it.
set(KELDRA_SC_SOURCE "$ENV{HOME}/.cache/keldra/supercollider-3.13.0" CACHE PATH
    "Unpacked SuperCollider 3.13.0 sources (made by scripts/setup)")
if(DEFINED ENV{KELDRA_CACHE})
  set(KELDRA_SC_SOURCE "$ENV{KELDRA_CACHE}/supercollider-3.13.0" CACHE PATH "" FORCE)
endif()
if(NOT EXISTS "${KELDRA_SC_SOURCE}/server/scsynth/SC_World.cpp")
  message(FATAL_ERROR "Server sources not found in ${KELDRA_SC_SOURCE}: run scripts/setup first")
endif()

find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS filesystem)
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELDRA_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(KELDRA_FFTW REQUIRED IMPORTED_TARGET fftw3f)

set(SC ${KELDRA_SC_SOURCE})
set(SC_VERSION_MAJOR 3)
set(SC_VERSION_MINOR 13)
set(SC_VERSION_PATCH 0)
set(SC_VERSION_TWEAK "")
set(GIT_REF_TYPE "tag")
set(GIT_BRANCH_OR_TAG "Version-3.13.0")
set(GIT_COMMIT_HASH "debian")
configure_file(${SC}/common/SC_Version.hpp.in ${CMAKE_BINARY_DIR}/generated/SC_Version.hpp @ONLY)

# Corrections to the server's unit code and its real-time pool, applied at build time to
# copies in the build tree, for faults that a state can reach through a control value (a
# buffer number, a length) and that no check of the definition can decide:
# - a local buffer number is looked up with `<=` against the number of local buffers in use
#   (or the most declared), which reads one record past the last in use and past the array
#   when all are; a number past 2^31 turns negative and reads before it;
# - the phase-vocoder units write through the data of a buffer that was never allocated
#   (null): they now output -1, as for a negative buffer number, and do nothing;
# - Median's length (a control may set it) below 1 or NaN is taken as 1;
# - GVerb's room, largest room and spread (controls may set them) that do not size its delay
#   lines and diffusers leave it silent, and a room changed at run time reads inside its lines;
# - RecordBuf's offset (a control may set it) writes inside its buffer in every direction;
# - Convolution3's frame size (a control may set it) and kernel buffer stay inside its
#   buffers and the kernel's;
# - a delay line's largest time (a control may set it) makes a line of 1 to 2^29 samples,
#   and Normalizer's and Limiter's look-ahead one of 1 to 2^28;
# - the real-time pool refuses a request of nearly 2^31 bytes or more, which its int
#   arithmetic took for a fit (a delay's largest time from a control asked for gigabytes);
# - a transform whose size is not a power of two is not made, a convolution frame shorter
#   than a block leaves its unit silent, and PartConv's local spectrum buffer is the one it
#   looked up;
# - a synth ended or paused by another before its first calculation runs none of its units'
#   destructors or calculations, and a synth's local buffer table is freed once;
# - SendPeakRMS's tick, RunningSum's length and NRand's draws are bounded (hangs and stalls);
# - a demand unit's first read of an audio input stays in its wire, and Demand's and a node
#   reply's blocks keep their pointers and floats aligned.
# The copies keep the source tree's folder name, so that the sanitizers' suppressions of the
# server's own findings (tests/*.supp) hold for them as for the originals.
get_filename_component(_sc_folder_name ${SC} NAME)
set(KELDRA_SC_CORRECTED ${CMAKE_BINARY_DIR}/server-corrected/${_sc_folder_name})

# Writes the corrected copy of ${SC}/<path> when a correction applies to it and sets
# <out> to the file to compile or include.
function(keldra_correct_server_file path out)
  file(READ ${SC}/${path} original)
  string(REGEX REPLACE "localBufNum <= parent->local(Max)?BufNum"
         "(uint32)localBufNum < (uint32)parent->localBufNum" text "${original}")
  string(REPLACE "LOCK_SNDBUF(buf);" "LOCK_SNDBUF(buf); if (!buf->data) { ZOUT0(0) = -1.f; return; }"
         text "${text}")
  string(REPLACE "LOCK_SNDBUF2(buf1, buf2);"
         "LOCK_SNDBUF2(buf1, buf2); if (!buf1->data || !buf2->data) { ZOUT0(0) = -1.f; return; }"
         text "${text}")
  # PV_Copy looks its buffers up by itself.
  string(REPLACE "    if (buf1->samples != buf2->samples)\n        return;\n\n    // copy to buf2"
         "    if (buf1->samples != buf2->samples || !buf1->data || !buf2->data)\n        return;\n\n    // copy to buf2"
         text "${text}")
  # The two constructors that look their buffer up before they choose a calculation return
  # at the check above when it has no data, which left them without one (found by fuzzing:
  # a GrainTap on a buffer never allocated called a null function): they start silent.
  string(REPLACE "void GrainTap_Ctor(GrainTap* unit) {\n"
         "void GrainTap_Ctor(GrainTap* unit) {\n    SETCALC(*ClearUnitOutputs);\n"
         text "${text}")
  string(REPLACE "void FFTTrigger_Ctor(FFTTrigger* unit) {\n"
         "void FFTTrigger_Ctor(FFTTrigger* unit) {\n    SETCALC(*ClearUnitOutputs);\n"
         text "${text}")
  # Median's length, which a control may set: below 1 its sort walks off the front of its
  # arrays, writing as it goes; NaN is no length at all.
  string(REPLACE "unit->m_medianSize = sc_clip((int)ZIN0(0), 0, kMAXMEDIANSIZE);"
         "unit->m_medianSize = ZIN0(0) >= 1.f ? (long)sc_min(ZIN0(0), (float)kMAXMEDIANSIZE) : 1;"
         text "${text}")
  # GVerb's sizes, which controls may set. A delay line or diffuser of no samples divides by
  # zero, a negative size wraps the pool's request, a delay longer than its line writes past
  # it: such a unit is silent, as when its lines cannot be allocated. The largest room, room
  # and spread are bounded first so that their samples convert to an int and round as the
  # unit rounds them (below 2^22). The lines keep the size they start with; a room grown at
  # run time reads further back than that, so the read position wraps into the line.
  string(REPLACE "g_fixeddelay* make_fixeddelay(GVerb* unit, int size, int maxsize) {\n"
         "g_fixeddelay* make_fixeddelay(GVerb* unit, int size, int maxsize) {\n    if (size < 1 || size > maxsize) {\n        Print(\"GVerb: a delay of %d samples does not fit a line of %d\\n\", size, maxsize);\n        return nullptr;\n    }\n"
         text "${text}")
  string(REPLACE "g_diffuser* make_diffuser(GVerb* unit, int size, float coef) {\n"
         "g_diffuser* make_diffuser(GVerb* unit, int size, float coef) {\n    if (size < 1) {\n        Print(\"GVerb: a diffuser cannot hold %d samples\\n\", size);\n        return nullptr;\n    }\n"
         text "${text}")
  string(REPLACE "    i = (p->idx - n + p->size) % p->size;\n"
         "    i = (p->idx - n + p->size) % p->size;\n    if (i < 0)\n        i += p->size;\n"
         text "${text}")
  string(REPLACE "    float largestdelay = unit->largestdelay = SAMPLERATE * roomsize / 340.f;\n"
         "    float largestdelay = unit->largestdelay = SAMPLERATE * roomsize / 340.f;\n    if (!(maxdelay >= 0.f && maxdelay <= 4.e6f)) {\n        maxdelay = unit->maxdelay = maxdelay > 0.f ? 4.e6f : 0.f;\n        maxroomsize = unit->maxroomsize = maxdelay * 340.f / SAMPLERATE;\n    }\n    if (!(largestdelay >= -4.e6f && largestdelay <= 4.e6f))\n        largestdelay = unit->largestdelay = 0.f;\n    if (!(spread >= -1.e6f && spread <= 1.e6f))\n        spread = unit->spread = 1.e6f;\n"
         text "${text}")
  # RecordBuf's offset, which a control may set, and its run: a start before the buffer (NaN
  # became the lowest int) wrote that far before it going forward, and a start past its end
  # wrote past it going back. A negative offset starts forward recording at the first frame
  # (looped, at the last, as before) and backward recording starts at the last frame at most.
  string(REPLACE "    unit->m_writepos = (int32)ZIN0(1) * numInputs;"
         "    unit->m_writepos = (ZIN0(1) >= 0.f ? (int32)sc_min(ZIN0(1), 1.e9f / sc_max(numInputs, 1u)) : -1) * (int32)numInputs;"
         text "${text}")
  string(REPLACE "            writepos = (int32)ZIN0(1) * bufChannels;"
         "            writepos = (ZIN0(1) >= 0.f ? (int32)sc_min(ZIN0(1), 1.e9f / sc_max(bufChannels, 1u)) : -1) * (int32)bufChannels;"
         text "${text}")
  string(REPLACE "            int nsmps = bufSamples - writepos;\n"
         "            if (writepos < 0)\n                writepos = 0;\n            int nsmps = bufSamples - writepos;\n"
         text "${text}")
  string(REPLACE "            int nsmps = writepos;\n"
         "            if (writepos > (int32)bufSamples - (int32)bufChannels)\n                writepos = (int32)bufSamples - (int32)bufChannels;\n            int nsmps = writepos;\n"
         text "${text}")
  # Convolution3's frame size, which a control may set, and the kernel buffer, which a
  # control may change: the kernel was copied a frame long out of a shorter buffer, a frame
  # shorter than a block took the block's input past its end, a frame of no samples divided
  # by zero, the control-rate output read one past the frame, and a trigger with no buffer
  # read through a null record. The frame is at most the kernel buffer's samples (and 2^28,
  # whose bytes an int holds), a kernel shorter than the frame is padded with zeros, a
  # frame below one sample leaves the unit silent. At control rate it takes the first sample
  # of an audio input, as the audio-rate calculation would write a block into its one.
  string(REPLACE "void Convolution3_Ctor(Convolution3* unit) {\n    unit->m_framesize = (int)ZIN0(3);"
         "void Convolution3_Ctor(Convolution3* unit) {\n    unit->m_framesize = ZIN0(3) >= 1.f ? (int)sc_min(ZIN0(3), 268435456.f) : 0;"
         text "${text}")
  string(REPLACE "            unit->m_framesize = buf->frames;\n        }\n\n        // just use memory for the input buffers and out buffer\n        int framesize_f = unit->m_framesize * sizeof(float);\n\n        unit->m_inbuf1 = (float*)RTAlloc(unit->mWorld, framesize_f);\n        unit->m_inbuf2 = (float*)RTAlloc(unit->mWorld, framesize_f);\n        unit->m_outbuf = (float*)RTAlloc(unit->mWorld, framesize_f);"
         "            unit->m_framesize = buf->frames;\n        }\n        unit->m_framesize = sc_min(unit->m_framesize, sc_min(buf->samples, 268435456));\n        if (unit->m_framesize < 1) {\n            SETCALC(*ClearUnitOutputs);\n            ClearUnitOutputs(unit, 1);\n            unit->mDone = true;\n            return;\n        }\n\n        // just use memory for the input buffers and out buffer\n        int framesize_f = unit->m_framesize * sizeof(float);\n\n        unit->m_inbuf1 = (float*)RTAlloc(unit->mWorld, sc_max(framesize_f, (int)(unit->mWorld->mFullRate.mBufLength * sizeof(float))));\n        unit->m_inbuf2 = (float*)RTAlloc(unit->mWorld, framesize_f);\n        unit->m_outbuf = (float*)RTAlloc(unit->mWorld, framesize_f + sizeof(float));"
         text "${text}")
  string(REPLACE "        memset(unit->m_outbuf, 0, framesize_f);"
         "        memset(unit->m_outbuf, 0, framesize_f + sizeof(float));"
         text "${text}")
  string(REPLACE "memcpy(unit->m_inbuf2, buf->data, framesize_f);"
         "{\n            uint32 kernelBytes = sc_min((uint32)framesize_f, (uint32)buf->samples * (uint32)sizeof(float));\n            memcpy(unit->m_inbuf2, buf->data, kernelBytes);\n            memset((char*)unit->m_inbuf2 + kernelBytes, 0, (uint32)framesize_f - kernelBytes);\n        }"
         text "${text}")
  string(REPLACE "        SndBuf* buf = ConvGetBuffer(unit, bufnum, \"Convolution3\", numSamples);\n"
         "        SndBuf* buf = ConvGetBuffer(unit, bufnum, \"Convolution3\", numSamples);\n        if (!buf)\n            return;\n"
         text "${text}")
  string(REPLACE "        if (INRATE(0) == calc_FullRate)\n            SETCALC(Convolution3_next_a);"
         "        if (INRATE(0) == calc_FullRate && unit->mCalcRate == calc_FullRate)\n            SETCALC(Convolution3_next_a);"
         text "${text}")
  # Normalizer's and Limiter's look-ahead, which a control may set: a time of no samples
  # made a buffer of none, around which their calculation loops for ever (found by fuzzing:
  # a timeout), and a negative or NaN time a size the pool rounded to a small block. The
  # buffer holds 1 to 2^28 samples.
  string(REPLACE "    unit->m_bufsize = (long)(ceil(dur * SAMPLERATE));\n"
         "    unit->m_bufsize = dur * SAMPLERATE > 1. ? (long)ceil(sc_min(dur * SAMPLERATE, 268435456.)) : 1;\n"
         text "${text}")
  # A delay's largest time, which a control may set: NaN, a huge or a negative time made a
  # line whose size rounded past an int or to nothing, with a mask that reached every index.
  # The line holds at least one sample and at most 2^29, which the pool then refuses.
  string(REPLACE "    long delaybufsize = (long)ceil(unit->m_maxdelaytime * SAMPLERATE + 1.f);\n"
         "    double maxdelaysamples = unit->m_maxdelaytime * SAMPLERATE + 1.f;\n    long delaybufsize = maxdelaysamples >= 1. ? (long)ceil(sc_min(maxdelaysamples, 536870912.)) : 1;\n"
         text "${text}")
  # The real-time pool compares the size of a request with its free chunks in an int: a
  # request past 2^31 bytes (a size a control made huge, or a negative one that became a
  # size_t) could match a chunk it does not fit, whose remainder was then written gigabytes
  # away, or round to a tiny chunk. Such a request fails, as one larger than the pool does.
  string(REPLACE "    size_t size = RequestToSize(inReqSize);\n"
         "    if (inReqSize > 0x7fff0000)\n        return 0;\n    size_t size = RequestToSize(inReqSize);\n"
         text "${text}")
  # The convolution units' frame size, which a control may set: each block's input is copied
  # into a buffer of one frame, so a frame shorter than a block took the copy past its end.
  # Such a unit is silent.
  set(_short_frame "if (unit->m_framesize < BUFLENGTH) {\n        Print(\"Convolution: a frame of %d samples is shorter than a block\\n\", unit->m_framesize);\n        SETCALC(*ClearUnitOutputs);\n        ClearUnitOutputs(unit, 1);\n        unit->mDone = true;\n        return;\n    }\n    ")
  foreach(_scfft_check
      "ClearUnitIfMemFailed(unit->m_scfft1 && unit->m_scfft2 && unit->m_scfftR);"
      "ClearUnitIfMemFailed(unit->m_scfft1 && unit->m_scfft2 && unit->m_scfft3 && unit->m_scfftR && unit->m_scfftR2);"
      "ClearUnitIfMemFailed(unit->m_scfft1 && unit->m_scfft2[0] && unit->m_scfft3[0] && unit->m_scfftR[0]")
    string(REPLACE "${_scfft_check}" "${_short_frame}${_scfft_check}" text "${text}")
  endforeach()
  # A demand unit reads an audio input at the sample before the one it is asked for; the
  # first call of a constructor asks for none and read before the wire's buffer.
  string(REPLACE "        return IN(index)[offset - 1];"
         "        return IN(index)[offset > 0 ? offset - 1 : 0];"
         text "${text}")
  # Demand keeps its output pointers after its values in one block, at an address only
  # 4-byte aligned when it has an odd number of outputs; the pointers go first.
  string(REPLACE "    unit->m_prevout = (float*)memoryChunk;\n    unit->m_out = (float**)(memoryChunk + unit->mNumOutputs * sizeof(float));"
         "    unit->m_out = (float**)memoryChunk;\n    unit->m_prevout = (float*)(memoryChunk + unit->mNumOutputs * sizeof(float*));"
         text "${text}")
  string(REPLACE "    if (unit->m_prevout)\n        RTFree(unit->mWorld, unit->m_prevout);"
         "    if (unit->m_out)\n        RTFree(unit->mWorld, unit->m_out);"
         text "${text}")
  # A synth that another ends (Free, a done action) before its first calculation was
  # deleted by running its units' destructors on records whose constructors never ran
  # (LocalBuf then freed whatever pointer its record held): it is now deleted as one that
  # never started.
  string(REPLACE "void Node_End(Node* inNode) { inNode->mCalcFunc = (NodeCalcFunc)&Node_Delete; }"
         "void Node_End(Node* inNode) {\n    if (!inNode->mIsGroup\n        && (inNode->mCalcFunc == (NodeCalcFunc)&Graph_FirstCalc || inNode->mCalcFunc == (NodeCalcFunc)&Graph_NullFirstCalc))\n        inNode->mCalcFunc = (NodeCalcFunc)&Graph_EndBeforeFirstCalc;\n    else\n        inNode->mCalcFunc = (NodeCalcFunc)&Node_Delete;\n}"
         text "${text}")
  # Pausing it then (Pause), or pausing a synth twice before its first calculation, made it
  # a paused synth that had started: it was never deleted, or deleted by running its units'
  # destructors, and ran their calculations, never set, when it was resumed. It stays ending,
  # or paused before its first calculation.
  # Declared wherever the first calculations are (the node and the graph sources).
  string(REPLACE "void Graph_NullFirstCalc(Graph* inGraph);\n"
         "void Graph_NullFirstCalc(Graph* inGraph);\nvoid Graph_EndBeforeFirstCalc(Graph* inGraph);\n"
         text "${text}")
  string(REPLACE "            } else {\n                inNode->mCalcFunc = (NodeCalcFunc)&Node_NullCalc;\n            }"
         "            } else if (inNode->mCalcFunc != (NodeCalcFunc)&Graph_EndBeforeFirstCalc\n                       && inNode->mCalcFunc != (NodeCalcFunc)&Graph_NullFirstCalc) {\n                inNode->mCalcFunc = (NodeCalcFunc)&Node_NullCalc;\n            }"
         text "${text}")
  string(REPLACE "        && inGraph->mNode.mCalcFunc != (NodeCalcFunc)(Graph_NullFirstCalc)) {"
         "        && inGraph->mNode.mCalcFunc != (NodeCalcFunc)(Graph_NullFirstCalc)\n        && inGraph->mNode.mCalcFunc != (NodeCalcFunc)(Graph_EndBeforeFirstCalc)) {"
         text "${text}")
  string(REPLACE "void Graph_NullFirstCalc(Graph* inGraph) {"
         "void Graph_EndBeforeFirstCalc(Graph* inGraph) {\n    inGraph->mNode.mCalcFunc = (NodeCalcFunc)&Graph_FirstCalc;\n    Node_Delete(&inGraph->mNode);\n}\n\nvoid Graph_NullFirstCalc(Graph* inGraph) {"
         text "${text}")
  # A synth's local buffer table, made by MaxLocalBufs, was freed by the last LocalBuf
  # without a look at whether one was made: without MaxLocalBufs, or with a LocalBuf too
  # many, that freed an uninitialised pointer, once or more (found by fuzzing). The table
  # starts empty, is freed once, and a table no LocalBuf freed goes with its synth.
  string(REPLACE "    graph->localMaxBufNum = 0; // this is set from synth"
         "    graph->localMaxBufNum = 0; // this is set from synth\n    graph->mLocalSndBufs = nullptr;"
         text "${text}")
  string(REPLACE "        RTFree(unit->mWorld, unit->mParent->mLocalSndBufs);\n        unit->mParent->localMaxBufNum = 0;"
         "        RTFree(unit->mWorld, unit->mParent->mLocalSndBufs);\n        unit->mParent->mLocalSndBufs = nullptr;\n        unit->mParent->localMaxBufNum = 0;"
         text "${text}")
  string(REPLACE "    // free queued Unit commands\n"
         "    if (inGraph->mLocalSndBufs) {\n        World_Free(world, inGraph->mLocalSndBufs);\n        inGraph->mLocalSndBufs = nullptr;\n    }\n    // free queued Unit commands\n"
         text "${text}")
  # SendPeakRMS's reply rate, which a control may set: above the sample rate, negative or NaN
  # it made a tick of no samples, around which its audio calculation looped for ever (found
  # by fuzzing: a hang). A tick lasts 1 to 2^31 - 1 samples.
  string(REPLACE "        mAudioSamplesPerTick = FULLRATE / replyRate;\n        mControlSamplesPerTick = BUFRATE / replyRate;"
         "        auto ticks = [](double samples) { return samples >= 1. ? (int)sc_min(samples, 2147483647.) : 1; };\n        mAudioSamplesPerTick = ticks(FULLRATE / replyRate);\n        mControlSamplesPerTick = ticks(BUFRATE / replyRate);"
         text "${text}")
  # A node reply's values followed its name in one block, at an address only as aligned as
  # the name's length; the values go first.
  string(REPLACE "    msg.mValues = (float*)((char*)mem + cmdNameSize);"
         "    msg.mValues = (float*)mem;"
         text "${text}")
  string(REPLACE "    msg.mCmdName = (char*)mem;"
         "    msg.mCmdName = (char*)mem + numArgs * sizeof(float);"
         text "${text}")
  # RunningSum's length, which a control may set: a length of no samples made its
  # calculation loop for ever (found by fuzzing: a hang). It holds 1 to 2^28 samples.
  string(REPLACE "    unit->msamp = (int)ZIN0(1);"
         "    unit->msamp = ZIN0(1) >= 1.f ? (int)sc_min(ZIN0(1), 268435456.f) : 1;"
         text "${text}")
  # NRand draws as many numbers as its count says, which a state may set to billions: one
  # synth's start stalled the audio thread for seconds (found by fuzzing: a timeout). It
  # draws at most 65536, whose mean already lies within a fraction of a percent of the
  # range's middle.
  string(REPLACE "    int n = (int)ZIN0(2);\n\n    float range = hi - lo;\n    RGen& rgen = *unit->mParent->mRGen;\n    float sum = 0;"
         "    int n = ZIN0(2) >= 1.f ? (int)sc_min(ZIN0(2), 65536.f) : (int)ZIN0(2);\n\n    float range = hi - lo;\n    RGen& rgen = *unit->mParent->mRGen;\n    float sum = 0;"
         text "${text}")
  # PartConv looks a local spectrum buffer up and then reads the global array at the same
  # number, one record or far past its end.
  string(REPLACE "            return;\n        }\n    }\n\n    buf = unit->mWorld->mSndBufs + bufnum;\n"
         "            return;\n        }\n    } else {\n        buf = unit->mWorld->mSndBufs + bufnum;\n    }\n"
         text "${text}")
  # A transform is planned for a power of two and run on buffers of the size asked for: a
  # size between two powers (a frame size a control or a constant may set) ran the next
  # larger plan over the smaller buffers. Such a transform, or a window larger than it, is
  # not made; every caller then leaves its unit silent.
  string(REPLACE "    if ((fullsize > SC_FFT_ABSOLUTE_MAXSIZE) || (fullsize < SC_FFT_MINSIZE))\n        return NULL;\n"
         "    if ((fullsize > SC_FFT_ABSOLUTE_MAXSIZE) || (fullsize < SC_FFT_MINSIZE))\n        return NULL;\n    if ((fullsize & (fullsize - 1)) != 0 || winsize < 1 || winsize > fullsize) {\n        scprintf(\"FFT: no transform of %zu samples with a window of %zu\\n\", fullsize, winsize);\n        return NULL;\n    }\n"
         text "${text}")
  string(REPLACE "scfft* scfft_create(size_t fullsize,"
         "extern \"C\" int scprintf(const char* fmt, ...);\n\nscfft* scfft_create(size_t fullsize,"
         text "${text}")
  if(text STREQUAL original AND NOT path MATCHES "^include/plugin_interface/")
    set(${out} ${SC}/${path} PARENT_SCOPE)
    return()
  endif()
  # configure_file rewrites the copy only when it changes, so a reconfigure rebuilds nothing.
  file(WRITE ${KELDRA_SC_CORRECTED}/staging/${path} "${text}")
  configure_file(${KELDRA_SC_CORRECTED}/staging/${path} ${KELDRA_SC_CORRECTED}/${path} COPYONLY)
  set(${out} ${KELDRA_SC_CORRECTED}/${path} PARENT_SCOPE)
endfunction()

# The plug-in headers include one another by their own folder, so the whole folder is copied.
file(GLOB _sc_plugin_headers RELATIVE ${SC} ${SC}/include/plugin_interface/*.h ${SC}/include/plugin_interface/*.hpp)
foreach(h IN LISTS _sc_plugin_headers)
  keldra_correct_server_file(${h} _unused)
endforeach()

# Compile settings shared by the server core, its groups and our code that includes
# server headers.
add_library(keldra_server_config INTERFACE)
target_include_directories(keldra_server_config SYSTEM INTERFACE
  ${KELDRA_SC_CORRECTED}/include/plugin_interface
  ${SC}/include/common ${SC}/include/plugin_interface ${SC}/include/server ${SC}/common
  ${SC}/server/scsynth ${SC}/external_libraries ${SC}/external_libraries/nova-tt
  ${SC}/external_libraries/nova-simd ${SC}/external_libraries/boost_sync/include
  ${SC}/external_libraries/TLSF-2.4.6/src ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(keldra_server_config INTERFACE
  SC_AUDIO_API_PLUGIN=100 SC_AUDIO_API=SC_AUDIO_API_PLUGIN SC_FFT_FFTW NOVA_SIMD
  SC_MEMORY_ALIGNMENT=32 STATIC_PLUGINS BOOST_CHRONO_HEADER_ONLY _REENTRANT)
target_compile_options(keldra_server_config INTERFACE
  -fno-math-errno -fno-signaling-nans -fsigned-zeros -fno-associative-math)
target_link_libraries(keldra_server_config INTERFACE
  Boost::filesystem PkgConfig::KELDRA_SNDFILE PkgConfig::KELDRA_FFTW Threads::Threads dl rt)

set(_sc_core
  server/scsynth/SC_BufGen.cpp server/scsynth/SC_ComPort.cpp server/scsynth/SC_CoreAudio.cpp
  server/scsynth/SC_GraphDef.cpp server/scsynth/SC_Group.cpp
  server/scsynth/SC_Lib.cpp server/scsynth/SC_MiscCmds.cpp
  server/scsynth/SC_Rate.cpp server/scsynth/SC_SequencedCommand.cpp server/scsynth/SC_Str4.cpp
  server/scsynth/SC_Unit.cpp server/scsynth/SC_UnitDef.cpp server/scsynth/SC_World.cpp
  common/SC_Filesystem_unix.cpp
  common/SC_Errors.cpp common/SC_Reply.cpp common/SC_StringParser.cpp common/Samp.cpp
  external_libraries/TLSF-2.4.6/src/tlsf.c)
list(TRANSFORM _sc_core PREPEND ${SC}/)
keldra_correct_server_file(common/SC_AllocPool.cpp _sc_alloc_pool)
# Under AddressSanitizer (the asan and fuzz builds) the pool grants each request a heap
# block of its own, which the sanitizer watches (tests/sanitizer/GuardedAllocPool.cpp).
if(KELDRA_SANITIZE MATCHES "address")
  set(_sc_alloc_pool ${CMAKE_SOURCE_DIR}/tests/sanitizer/GuardedAllocPool.cpp)
endif()
keldra_correct_server_file(common/SC_fftlib.cpp _sc_fftlib)
keldra_correct_server_file(server/scsynth/SC_Graph.cpp _sc_graph)
keldra_correct_server_file(server/scsynth/SC_Node.cpp _sc_node)
list(APPEND _sc_core ${_sc_alloc_pool} ${_sc_fftlib} ${_sc_graph} ${_sc_node})

# Standard unit-generator groups; DiskIO_UGens is compiled by our own translation unit
# that reaches its disk worker (processor/engine), so it is not listed here.
set(_sc_groups
  IOUGens OscUGens DelayUGens BinaryOpUGens FilterUGens GendynUGens LFUGens NoiseUGens
  MulAddUGens GrainUGens PanUGens ReverbUGens TriggerUGens UnaryOpUGens
  PhysicalModelingUGens TestUGens DemandUGens DynNoiseUGens ChaosUGens UnpackFFTUGens DemoUGens)
# Each group's file, or its corrected copy.
function(keldra_group_sources out)
  set(files)
  foreach(name IN LISTS ARGN)
    keldra_correct_server_file(server/plugins/${name}.cpp file)
    list(APPEND files ${file})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()
keldra_group_sources(_sc_group_sources ${_sc_groups})
keldra_group_sources(_sc_fft_sources FFTInterfaceTable FFT_UGens PV_UGens PartitionedConvolution)
keldra_group_sources(_sc_pv3_sources Convolution FFT2InterfaceTable FeatureDetection PV_ThirdParty)
keldra_group_sources(_sc_unpack_fft_source UnpackFFTUGens)
list(APPEND _sc_group_sources ${_sc_fft_sources} ${_sc_pv3_sources})

# Each FFT group file defines a global `ft`; give each group its own name for it.
set_source_files_properties(${_sc_fft_sources} PROPERTIES COMPILE_DEFINITIONS ft=ft_FFT_UGens)
set_source_files_properties(${_sc_pv3_sources} PROPERTIES COMPILE_DEFINITIONS ft=ft_PV_ThirdParty)
set_source_files_properties(${_sc_unpack_fft_source} PROPERTIES
  COMPILE_DEFINITIONS ft=ft_UnpackFFTUGens)
set_source_files_properties(${_sc_group_sources} PROPERTIES COMPILE_OPTIONS -fno-finite-math-only)

# The processor replaces the library's world clean-up; the library keeps its own as a weak
# fallback so that World_New's failure path calls the replacement.
set_source_files_properties(${SC}/server/scsynth/SC_World.cpp PROPERTIES COMPILE_OPTIONS
  "-include;${CMAKE_SOURCE_DIR}/processor/engine/WorldCleanupOverride.h")

# The FFT source's static initialiser plans its transforms through hooks that hand the
# planning to a thread of its own (processor/engine/DeferredFftPlans.h).
set_source_files_properties(${_sc_fftlib} PROPERTIES COMPILE_OPTIONS
  "-include;${CMAKE_SOURCE_DIR}/processor/engine/DeferredFftPlansHooks.h")
add_library(keldra_fft_plans STATIC ${CMAKE_SOURCE_DIR}/processor/engine/DeferredFftPlans.cpp)
target_include_directories(keldra_fft_plans SYSTEM PRIVATE ${SC}/include/common)
target_link_libraries(keldra_fft_plans PUBLIC PkgConfig::KELDRA_FFTW Threads::Threads)
target_compile_options(keldra_fft_plans PRIVATE -Wall -Wextra)

add_library(keldra_server STATIC ${_sc_core} ${_sc_group_sources})
target_link_libraries(keldra_server PUBLIC keldra_fft_plans)
target_compile_definitions(keldra_server PRIVATE TLSF_STATISTIC=1)
target_link_libraries(keldra_server PUBLIC keldra_server_config)
# Corrected copies find the headers beside their originals.
target_include_directories(keldra_server PRIVATE ${SC}/server/plugins)
# Third-party code: its warnings are not ours to fix.
target_compile_options(keldra_server PRIVATE -w)
# Its known undefined-behaviour findings are suppressed at run time (tests/ubsan.supp),
# which needs recoverable checks in its objects; anything not suppressed still halts.
if(KELDRA_SANITIZE)
  target_compile_options(keldra_server PRIVATE -fsanitize-recover=undefined)
endif()
set_target_properties(keldra_server PROPERTIES C_STANDARD 11)
