#ifndef AKORVANE2_AKORVANE2_H
#define AKORVANE2_AKORVANE2_H
/* The whole interface of the aKorvane2 framework library. */

#include "aErr.h"
#include "aFile.h"
#include "aIO.h"
#include "aSettingFile.h"
#include "aStream.h"
#include "aStreamFilter.h"
#include "aSymbolTable.h"
#include "aTokenizer.h"
#include "aUtil.h"
#include "aXML.h"
#include "vqnShell.h"

#ifdef __cplusplus
#include "aSettings.h"
#include "vqnCommandLine.h"
#include "vqnCounterStream.h"
#include "vqnException.h"
#include "vqnHash.h"
#include "vqnList.h"
#include "vqnString.h"
#include "vqnStringIO.h"
#include "vqnThread.h"
#endif

#include "aStreamDevice.h"
#include "aUDPSocket.h"
#ifdef __cplusplus
#include "vqnIP4SocketServer.h"
#endif

#include "aHTTPRequest.h"
#ifdef __cplusplus
#include "vqnHTTPRequest.h"
#include "vqnHTTPServer.h"
#include "vqnFormData.h"
#include "vqnTypedData.h"
#endif

#include "aPacket.h"
#include "aQuel.h"
#ifdef __cplusplus
#include "aEntityClasses.h"
#include "vqnQuel.h"
#endif

#endif
