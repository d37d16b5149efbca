// The subset of the VISA programming interface this program uses, with
// VISA's published type names, status codes and attribute values.
// Backends: TCPIP SOCKET (raw SCPI), TCPIP INSTR (VXI-11), USB INSTR
// (USB-TMC) and the recording test backend (resources "TEST...").
#pragma once

#include <cstdint>

typedef std::int32_t ViStatus;
typedef std::uint32_t ViUInt32;
typedef std::int32_t ViInt32;
typedef std::uint16_t ViUInt16;
typedef std::int16_t ViInt16;
typedef unsigned char ViByte;
typedef char ViChar;
typedef std::uint32_t ViObject;
typedef ViObject ViSession;
typedef ViObject ViFindList;
typedef ViUInt32 ViAttr;
typedef std::uint64_t ViAttrState;
typedef ViUInt32 ViAccessMode;
typedef ViSession* ViPSession;
typedef ViFindList* ViPFindList;
typedef ViUInt32* ViPUInt32;
typedef ViUInt16* ViPUInt16;
typedef ViByte* ViPBuf;
typedef const ViByte* ViConstBuf;
typedef const ViChar* ViConstString;
typedef const ViChar* ViConstRsrc;

#define VI_NULL 0
#define VI_TRUE 1
#define VI_FALSE 0

// Completion codes.
#define VI_SUCCESS ((ViStatus)0)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082)

// Error codes (negative as signed 32-bit values).
#define VI_ERROR_SYSTEM_ERROR ((ViStatus)0xBFFF0000u)
#define VI_ERROR_INV_OBJECT ((ViStatus)0xBFFF000Eu)
#define VI_ERROR_RSRC_LOCKED ((ViStatus)0xBFFF000Fu)
#define VI_ERROR_INV_EXPR ((ViStatus)0xBFFF0010u)
#define VI_ERROR_RSRC_NFOUND ((ViStatus)0xBFFF0011u)
#define VI_ERROR_INV_RSRC_NAME ((ViStatus)0xBFFF0012u)
#define VI_ERROR_INV_ACC_MODE ((ViStatus)0xBFFF0013u)
#define VI_ERROR_TMO ((ViStatus)0xBFFF0015u)
#define VI_ERROR_CLOSING_FAILED ((ViStatus)0xBFFF0016u)
#define VI_ERROR_NSUP_ATTR ((ViStatus)0xBFFF001Du)
#define VI_ERROR_NSUP_ATTR_STATE ((ViStatus)0xBFFF001Eu)
#define VI_ERROR_ATTR_READONLY ((ViStatus)0xBFFF001Fu)
#define VI_ERROR_INP_PROT_VIOL ((ViStatus)0xBFFF0036u)
#define VI_ERROR_OUTP_PROT_VIOL ((ViStatus)0xBFFF0037u)
#define VI_ERROR_INV_SETUP ((ViStatus)0xBFFF003Au)
#define VI_ERROR_ALLOC ((ViStatus)0xBFFF003Cu)
#define VI_ERROR_IO ((ViStatus)0xBFFF003Eu)
#define VI_ERROR_NSUP_OPER ((ViStatus)0xBFFF0067u)
#define VI_ERROR_USER_BUF ((ViStatus)0xBFFF0071u)
#define VI_ERROR_RSRC_BUSY ((ViStatus)0xBFFF0072u)
#define VI_ERROR_LIBRARY_NFOUND ((ViStatus)0xBFFF009Eu)
#define VI_ERROR_INTF_NUM_NCONFIG ((ViStatus)0xBFFF00A5u)
#define VI_ERROR_CONN_LOST ((ViStatus)0xBFFF00A6u)

// Attributes.
#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001Au)

#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu

// Access modes (locks are accepted and not enforced).
#define VI_NO_LOCK 0u
#define VI_EXCLUSIVE_LOCK 1u
#define VI_SHARED_LOCK 2u
#define VI_LOAD_CONFIG 4u

// Interface types reported by viParseRsrc.
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7
// Not a VISA interface: the recording test backend.
#define VI_INTF_ARBEL_TEST 0x7F00

#define VI_FIND_BUFLEN 256

ViStatus viOpenDefaultRM(ViSession* sesn);
ViStatus viFindRsrc(ViSession sesn, const char* expr, ViFindList* vi, ViUInt32* retCnt, ViChar desc[]);
ViStatus viFindNext(ViFindList vi, ViChar desc[]);
ViStatus viParseRsrc(ViSession sesn, const char* rsrcName, ViUInt16* intfType, ViUInt16* intfNum);
ViStatus viOpen(ViSession sesn, const char* name, ViAccessMode mode, ViUInt32 timeout, ViSession* vi);
ViStatus viClose(ViObject vi);
ViStatus viRead(ViSession vi, unsigned char* buf, ViUInt32 cnt, ViUInt32* retCnt);
ViStatus viWrite(ViSession vi, const unsigned char* buf, ViUInt32 cnt, ViUInt32* retCnt);
ViStatus viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue);
ViStatus viGetAttribute(ViObject vi, ViAttr attrName, void* attrValue);
