/* The payload image, byte for byte, and its length; both fixed when the launcher is
   linked. VANTORIA_PAYLOAD_FILE is the image file's path, given by the build. */
#define STRINGIFY2(x) #x
#define STRINGIFY(x) STRINGIFY2(x)

    .section .rdata,"dr"
    .globl vantoria_payload
vantoria_payload:
    .incbin STRINGIFY(VANTORIA_PAYLOAD_FILE)
vantoria_payload_end:

    .balign 8
    .globl vantoria_payload_size
vantoria_payload_size:
    .quad vantoria_payload_end - vantoria_payload
