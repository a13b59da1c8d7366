# The device engine: device table, discovery, connections, sampling and the
# per-model samplers. Qt Core only, so it runs and is tested headless.
add_library(quel_engine STATIC
  KV_Struct_t.h
  QuelEngine.cpp
  QuelEngine.h
  QuelModelTable.cpp
  QuelModelRegistry.h
  QuelModelTable.h
  QuelSampling.cpp
  QuelTcpipScanner.cpp
  QuelTcpipScanner.h
  samplers/ControllerSampler.cpp
  samplers/DataAcquisitionSampler.cpp
  samplers/DigitalIOSampler.cpp
  samplers/FixtureSampler.cpp
  samplers/HubSampler.cpp
  samplers/LoadSampler.cpp
  samplers/PowerSampler.cpp
  samplers/RelaySampler.cpp
  samplers/SwitchSampler.cpp
)
set_target_properties(quel_engine PROPERTIES AUTOMOC ON)
target_include_directories(quel_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quel_engine PUBLIC Qt5::Core quel_core korvane_api)

# The engine on the device library's test build, whose USB device nodes lie
# in the build tree, for tests with simulated USB devices. Its own moc runs
# on the sources; quel_engine's generated moc file is left out.
add_library(quel_engine_testnodes STATIC EXCLUDE_FROM_ALL
            $<FILTER:$<TARGET_PROPERTY:quel_engine,SOURCES>,EXCLUDE,_autogen/>)
set_target_properties(quel_engine_testnodes PROPERTIES AUTOMOC ON)
target_include_directories(quel_engine_testnodes PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quel_engine_testnodes PUBLIC Qt5::Core quel_core korvane_api_testnodes)
