# The web-service client (playlist, track attributes, media URL): QtCore only,
# shared by the window and the headless runner.
add_library(ovt_webservice STATIC ${CMAKE_CURRENT_LIST_DIR}/WebService.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/WebService.h)
target_include_directories(ovt_webservice PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ovt_webservice PUBLIC Qt6::Core ovt_http ovt_xml PRIVATE ovt_settings)
