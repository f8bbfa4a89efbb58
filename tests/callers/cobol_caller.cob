      *> A COBOL program of the suite calling the module by name: CALL
      *> "KOVIA03" and CALL "KOVIA02" resolve through the program
      *> search of the run-time (COB_PRE_LOAD, COB_LIBRARY_PATH); the
      *> installation comes from VELTRANO_HOME. No glue code: the
      *> CommonArea and the parameters come from the copybook
      *> VELTRANO.cpy (cobc -I its folder). Run as "cobol_caller cancel"
      *> it cancels KOVIA03 after each of its calls, so the next call
      *> (and STOP RUN) finds it cancelled.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. COBCALLER.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "VELTRANO.cpy".
       01 WS-ARGUMENT            PIC X(8).
       PROCEDURE DIVISION.
           ACCEPT WS-ARGUMENT FROM COMMAND-LINE
      *>   The lengths of the copybook's records, as the run-time sees
      *>   them.
           DISPLAY "LENGTHS " FUNCTION LENGTH(VELTRANO-COMMON-AREA) " "
                   FUNCTION LENGTH(KOVIA03-PARAMETERS) " "
                   FUNCTION LENGTH(KOVIA02-PARAMETERS) " "
                   FUNCTION LENGTH(KOVIA01-PARAMETERS) " "
                   FUNCTION LENGTH(KOVIR01-PARAMETERS)
      *>   The CommonArea: spaces, its integer fields zero, the fields
      *>   the caller sets.
           MOVE SPACES TO VELTRANO-COMMON-AREA
           MOVE 0 TO CA-RECORD-MANAGER-CONTEXT-NUMBER CA-CASE-LENGTH
           MOVE LOW-VALUES TO CA-CASE-RESULT
           MOVE "0" TO CA-PATH-MODE
           MOVE "N" TO CA-FATAL-ERROR-FLAG
           MOVE 3 TO CA-LOCK-RETRY-LIMIT
           MOVE "N" TO CA-CREATION-DELEGATION-FLAG

           MOVE SPACES TO KOVIA03-RECORD
           MOVE "0077" TO KOVIA03-RECORD(1:4)
           MOVE "Written by COBOL" TO KOVIA03-RECORD(5:30)
           MOVE 2 TO KOVIA03-OPERATION
           MOVE 0 TO KOVIA03-OPEN-MODE
           PERFORM CALL-KOVIA03
      *>   The open mode -2 travels as "00r": the file is open already,
      *>   and the call ends with an unlock.
           MOVE SPACES TO KOVIA03-RECORD(5:30)
           MOVE 5 TO KOVIA03-OPERATION
           MOVE -2 TO KOVIA03-OPEN-MODE
           PERFORM CALL-KOVIA03

           MOVE "0001" TO KOVIA02-RECORD(1:4)
           MOVE "0042" TO KOVIA02-RECORD(5:4)
           MOVE "Cobol Caller" TO KOVIA02-RECORD(9:30)
           MOVE "rest of the record" TO KOVIA02-RECORD(39:20)
           MOVE 2 TO KOVIA02-OPERATION
           MOVE 0 TO KOVIA02-KEY-NUMBER
           PERFORM CALL-KOVIA02
           MOVE SPACES TO KOVIA02-RECORD
           MOVE "0001" TO KOVIA02-KEY-BUFFER(1:4)
           MOVE "Cobol Caller" TO KOVIA02-KEY-BUFFER(5:30)
           MOVE 5 TO KOVIA02-OPERATION
           MOVE 1 TO KOVIA02-KEY-NUMBER
           PERFORM CALL-KOVIA02
           STOP RUN.

       CALL-KOVIA03.
           MOVE 0 TO KOVIA03-KEY-NUMBER
           MOVE 0 TO KOVIA03-STATUS
           CALL "KOVIA03" USING VELTRANO-COMMON-AREA KOVIA03-OPERATION
                                KOVIA03-RECORD KOVIA03-STATUS
                                KOVIA03-KEY-NUMBER KOVIA03-OPEN-MODE
           DISPLAY "KOVIA03 " KOVIA03-STATUS " " KOVIA03-RECORD " "
                   KOVIA03-OPERATION " " KOVIA03-KEY-NUMBER " "
                   KOVIA03-OPEN-MODE
           IF WS-ARGUMENT = "cancel"
               CANCEL "KOVIA03"
           END-IF.

       CALL-KOVIA02.
           MOVE 0 TO KOVIA02-OPEN-MODE
           MOVE 0 TO KOVIA02-STATUS
           CALL "KOVIA02" USING VELTRANO-COMMON-AREA KOVIA02-OPERATION
                                KOVIA02-RECORD KOVIA02-KEY-BUFFER
                                KOVIA02-STATUS KOVIA02-KEY-NUMBER
                                KOVIA02-OPEN-MODE
           DISPLAY "KOVIA02 " KOVIA02-STATUS " " KOVIA02-RECORD.
